// CControlSession is one client of a control channel (ControlProtocol.h) as
// every platform's server keeps it: the bytes it sent, split into requests
// and answered; what waits to go out to it; whether it follows the log; and
// the clock readings that tell a stalled or idle client. It does no I/O and
// reads no clock: the server (lanvoyd's Unix socket, the Windows service's
// named pipe) hands it what a read gave and the time, takes what it may
// write, and says how much went out. So the bounds below are written once
// and tested without a socket.
//
// Bounds (CControlLimits):
//  - a request line of at most CONTROL_REQUEST_LIMIT bytes: a longer one is
//    answered "error too-long", the session reads nothing more and is
//    finished once that answer is out;
//  - at most nQueueBytes wait to go out: a new log line for a follower
//    whose queue is full is skipped and counted ("skipped N" once it takes
//    lines again); a reply that does not fit faults the session (it asked
//    and does not read), and the server drops it;
//  - a session that waited nStallMs with output pending and nothing taken
//    is to be dropped, and so is one that sent no request for nIdleMs,
//    unless it follows the log.
// The number of clients is the server's to bound (nMaxClients): one more
// hears ComposeFarewell(role, busy) and is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "console/ControlLogTap.h"
#include "console/ControlProtocol.h"
#include "relay/RelayStats.h"

struct CControlLimits {
    int nMaxClients = 8;
    size_t nQueueBytes = 256 * 1024;
    int64_t nIdleMs = 60'000;
    int64_t nStallMs = 30'000;
};

// What answers a client's requests. The tap must outlive every session
// that is handed these.
struct CControlAnswers {
    CControlLogTap* pTap = nullptr;
    // The status without its log lines (the session adds those).
    std::function<CControlStatus()> fnStatus;
    // Puts the address into service as Apply does; false with the
    // refusal's text where it is refused.
    std::function<bool(const std::string& strAddress, std::string* pRefusal)> fnSetServer;
};

// The status that both headless relays report: the counts by the metrics
// page's names (its samples), the address text and what it stands for, the
// settings file, the seconds since start and the status line.
CControlStatus ComposeControlStatus(const CRelayStats& stats, const char* pszVersion,
                                    const std::string& strSettings, uint64_t nUptimeSeconds,
                                    const std::string& strStatusText);

// The set-server request's address judged as the window's Apply judges the
// field: true for a dotted quad, else false with the window's own text.
bool AcceptControlAddress(const std::string& strAddress, std::string* pRefusal);

// What a client that is not taken hears before it is closed: the greeting,
// and for one that may connect but finds the server full, "error busy".
std::string ComposeFarewell(EControlRole eRole, bool bBusy);

class CControlSession {
public:
    // Queues the greeting.
    CControlSession(EControlRole eRole, const CControlLimits& limits, int64_t nNowMs);

    EControlRole Role() const { return m_eRole; }
    bool Follows() const { return m_bFollow; }
    // False once it broke the protocol or faulted: read no more from it.
    bool WantsInput() const { return !m_bClosing && !m_bFaulted; }
    // A reply did not fit its queue: drop it now.
    bool IsFaulted() const { return m_bFaulted; }
    // Its last answer is out and it is to be closed.
    bool IsFinished() const { return m_bClosing && Queued() == 0; }
    // It sent an over-long line (the server counts it as dropped).
    bool WasOverLong() const { return m_bOverLong; }

    // Bytes the client sent; each complete request is answered into the
    // queue.
    void Feed(const char* pData, size_t nLen, int64_t nNowMs, const CControlAnswers& answers);
    // A new log line, composed once for all followers ("live TEXT\n"). False
    // where it was skipped for a full queue (or the session does not
    // follow).
    bool TakeLiveLine(const std::string& strLive, int64_t nNowMs);

    // What waits to go out, and how much of it went.
    size_t Queued() const { return m_strOut.size() - m_nOutStart; }
    const char* Output() const { return m_strOut.data() + m_nOutStart; }
    void Consumed(size_t nBytes, int64_t nNowMs);

    // Stalled (output waiting nStallMs with nothing taken) or idle (no
    // request for nIdleMs, unless it follows).
    bool IsOverdue(int64_t nNowMs) const;

private:
    void Handle(const std::string& strLine, const CControlAnswers& answers);
    void Queue(const std::string& strBytes);

    EControlRole m_eRole;
    CControlLimits m_limits;
    CControlLineReader m_reader{CONTROL_REQUEST_LIMIT};
    std::string m_strOut;
    size_t m_nOutStart = 0;
    bool m_bFollow = false;
    bool m_bClosing = false;
    bool m_bFaulted = false;
    bool m_bOverLong = false;
    uint64_t m_nSkipped = 0;
    int64_t m_nNowMs;
    int64_t m_nLastRequestMs;
    int64_t m_nWaitingSinceMs;  // when output last moved, while some waits
};

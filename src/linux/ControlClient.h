// The client side of a headless relay's control channel (ControlProtocol.h)
// on Linux: where a relay's socket is looked for, a one-shot status
// exchange (lanvoyd --status), and a live session that a window keeps open
// on the event-loop seam to show the relay's status and log as they change
// and to hand it a new server address.
//
// Where: the same user's runtime directory first (the directory of the
// instance marker, InstanceMarker.h, where a lanvoyd started by hand by
// this user serves), then the service's SERVICE_CONTROL_PATH.
//
// Both parts connect and read the greeting and the first reply with a
// deadline, blocking: a local stream socket answers at once or not at all,
// and the caller cannot go on before it knows. From then on the live
// session only reads when the loop says the socket is readable; its
// requests are one short line each, written without blocking.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/ControlFollower.h"
#include "console/ControlProtocol.h"
#include "loop/EventLoop.h"

inline constexpr char SERVICE_CONTROL_PATH[] = "/run/lanvoy/control";
inline constexpr char CONTROL_SOCKET_NAME[] = "lanvoyd.control";

// Where a client looks, in order: a lanvoyd of this user's, then the service.
std::vector<std::string> ControlSocketCandidates();

enum class EControlOutcome {
    ANSWERED,     // greeted with read or change, and the status came
    NOT_RUNNING,  // no socket, or nobody listening at it
    DENIED,       // the socket's mode or the relay's greeting refused us
    FAILED,       // a relay there, but no usable answer (strReason)
};

struct CControlAnswer {
    EControlOutcome eOutcome = EControlOutcome::NOT_RUNNING;
    EControlRole eRole = EControlRole::DENIED;
    std::string strReason;  // FAILED, in the user's language
    CControlStatus status;  // ANSWERED
};

// The one-shot exchange: connects, reads the greeting and, with a role to
// read, the status with the log's last nLines lines; the socket closed.
CControlAnswer AskControlStatus(const std::string& strPath, int nLines, int nTimeoutMs);

// A session kept open: the log as it grows, further status requests and
// set-server. Requests are answered in the order sent; each callback runs on
// the loop's thread. Once the relay goes (its end of the stream, an error,
// an over-long line), fnClosed runs once and every request still waiting is
// dropped without its callback.
class CControlClient {
public:
    using ReplyFn = CControlFollower::ReplyFn;

    // Connects as AskControlStatus does, asking for the status and to
    // follow the log in one go, so that no line falls between the last
    // lines and the live ones. A session where the relay answered (the
    // answer in *pAnswer, ANSWERED); null otherwise. The loop must outlive
    // the session.
    static std::unique_ptr<CControlClient> Open(IEventLoop* pLoop, const std::string& strPath,
                                                int nLines, int nTimeoutMs,
                                                CControlAnswer* pAnswer);
    ~CControlClient();
    CControlClient(const CControlClient&) = delete;
    CControlClient& operator=(const CControlClient&) = delete;

    EControlRole Role() const { return m_eRole; }
    bool IsOpen() const { return m_fd >= 0; }

    // Starts taking what the relay sends: each new log line (fnLive, with
    // the count of lines the relay left out before it, if any), and its
    // going (fnClosed). Lines that came with the first reply are handed out
    // now.
    void Start(std::function<void(const std::string& strLine, uint64_t nSkipped)> fnLive,
               std::function<void()> fnClosed);

    // False where the session is closed (or closes now, the line not taken).
    bool RequestStatus(int nLines, ReplyFn fnReply);
    bool SetServer(const std::string& strAddress, ReplyFn fnReply);
    // Requests sent and not yet answered.
    size_t Waiting() const { return m_follower.Waiting(); }

private:
    CControlClient(IEventLoop* pLoop, int fd, EControlRole eRole);
    bool Send(const std::string& strLine, ReplyFn fnReply);
    void OnReadable();
    void Close();

    IEventLoop* m_pLoop;
    int m_fd;
    EControlRole m_eRole;
    std::unique_ptr<IFdWatch> m_pWatch;
    CControlLineReader m_reader{CONTROL_LINE_LIMIT};
    // Tells the live lines from the replies, which go to the requests in
    // the order sent.
    CControlFollower m_follower;
    std::function<void()> m_fnClosed;
};

// CRelayEngine is the relay's whole per-datagram logic. An endpoint that has
// a datagram to read calls OnSocketReceive with itself; the engine reads one
// datagram through it, decides by the direction rule whether and where to
// relay it, logs, sends the 122-byte record from the other endpoint, counts,
// and rewrites the status text.
//
// Direction rule, for a datagram of at least one byte:
//  - Request: on the client-facing endpoint, from sender port CLIENT_PORT,
//    while a server address is set. Sent to the server, port SERVER_PORT.
//  - Answer: on the server-facing endpoint, from sender port SERVER_PORT,
//    from the address that requests are sent to. Broadcast to CLIENT_PORT.
//  - Anything else is not relayed; neither is a datagram that the relay sent
//    itself (a sender that is one of this host's addresses, from the port of
//    the relay's other endpoint), so a server address that points back at
//    this host cannot make datagrams circle for ever.
//  - Nor is a request from the server address in service (RELAY_DROP_LOOP):
//    a server never sends requests to a relay's client side, but another
//    relay that names this one as its server does, and two relays that name
//    each other would otherwise pass every request back and forth for ever.
//    As with every other drop, it is counted and not logged, so that a loop
//    cannot flood the log.
//
// Invariants kept: a relayed datagram's log line is written before its send,
// and its counter grows after the send, whatever the send returned (the
// counters count relay attempts). A failed or empty receive changes nothing;
// every other datagram rewrites the status text.
//
// Outcomes (CRelayStats): every datagram read lands in exactly one of
// relayed request, relayed answer, or dropped for one reason on the endpoint
// it came in on; a relayed one that did not leave is counted once more as
// unsent, by reason (the status counts stay as they are). A failed receive
// that read nothing is no datagram and counts nowhere.
//
// The silent server: once a request has left for the server, the engine asks
// its timer (SetTimer) for a wake-up SERVER_SILENT_MS after it; when that
// time comes and no answer has come from the server since, it logs
// TEXT_SERVER_SILENT once, and TEXT_SERVER_ANSWERS_AGAIN with the next
// answer. The silence is measured from the oldest request still without an
// answer; while none waits, no wake-up is asked for. A new server address
// ends the wait without a line. The server address set
// with SetServerIP is in force from the very next datagram.
//
// While one server address is in service (a dotted quad, or a host name's
// address once known) the server-facing endpoint is asked to take only
// datagrams from it at SERVER_PORT, and asked again at every change; it takes
// any sender while there is none. That spares the engine the relay's own
// broadcasts, which the host loops back to CLIENT_PORT, and every other
// datagram that the direction rule would not relay; the rule itself is
// still checked in full.
//
// A server address that is a host name is looked up as soon as it is set
// (through the resolver, which never waits). A request that comes while the
// name has no address yet but a lookup runs is logged at once and waits, in
// order, for at most HOST_WAIT_MS and behind at most HOST_WAIT_MAX - 1
// others; it is sent as soon as the address is known, which the front end
// reports through OnResolverWake. A request past either bound, or still
// waiting when the lookup has found nothing, is a failed send: counted,
// never sent. Requests waiting when the server address changes are failed
// sends too. The log says once when the name cannot be resolved (whether an
// earlier address keeps serving or there is none) and once when it resolves
// again.
//
// On a host with a leg on each subnet (CServerLeg), the client-facing
// endpoint is told the server's leg, whenever it changes, so that requests
// there teach it nothing and answer copies never leave by it; a request that
// comes in by that leg while the server lies within the leg's own subnet
// is dropped (RELAY_DROP_SERVER_LEG), for the server heard it itself.
//
// When the address that goes into service (a dotted quad, or a host name's
// address once known) is one of this host's own, the log says so once
// (TEXT_SERVER_IS_OWN_ADDRESS): the requests would come back to the relay
// and be dropped as its own. The same address again says nothing more; a
// change to another address and back says it again. Where the host's list
// did not hold the address yet when it went into service, the first request
// that comes back as the relay's own says it.
//
// Everything runs on one thread; the engine takes no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "relay/HostResolver.h"
#include "relay/OwnAddresses.h"
#include "relay/RelayConstants.h"
#include "relay/RelayInterfaces.h"
#include "relay/RelayRecord.h"
#include "relay/RelayStats.h"
#include "relay/ServerLeg.h"

// How long, and how many, requests wait for a host name's first address.
inline constexpr int HOST_WAIT_MS = 1000;
inline constexpr size_t HOST_WAIT_MAX = 64;
// How long the server may stay silent after a request before the log says so.
inline constexpr int SERVER_SILENT_MS = 60000;

class CRelayEngine : public IDatagramOwner {
public:
    // None of the pointers is owned; each must outlive the engine. pResolver
    // and pOwn may be null: host names then never resolve, and no address
    // counts as the host's own.
    CRelayEngine(IRelayLog* pLog, IStatusLine* pStatus, IHostResolver* pResolver,
                 IOwnAddresses* pOwn);

    // The client-facing endpoint (bound to SERVER_PORT) and the server-facing
    // one (bound to CLIENT_PORT). Either may be null until it exists.
    void SetEndpoints(IRelayEndpoint* pClient, IRelayEndpoint* pServer);

    // Where the server's leg is known; not owned, must outlive the engine.
    // Null (as at construction): every leg is a client leg.
    void SetServerLeg(CServerLeg* pLeg);

    // Sets both counters to 0.
    void ResetCounters() { SetCounters(0, 0); }
    // Sets the two status counts (tests seed them near a limit).
    void SetCounters(uint64_t nRequests, uint64_t nAnswers);

    // The time source of the silent-server warning and of the stamps of the
    // last relayed datagrams; not owned. Null (the default): neither.
    void SetTimer(IRelayTimer* pTimer) { m_pTimer = pTimer; }
    // The time asked of the timer has come.
    void OnDeadline();

    // The configured server address text; empty means none. Kept as given:
    // the log lines show it exactly as typed. A host name's lookup starts
    // here.
    void SetServerIP(const std::string& strServerIP);
    const std::string& GetServerIP() const { return m_strServerIP; }

    uint64_t GetClientPackets() const { return m_stats.nRequestsRelayed; }
    uint64_t GetServerPackets() const { return m_stats.nAnswersRelayed; }
    // Everything counted by outcome; the fields that the endpoints, the
    // resolver and the front end know are left for them to fill.
    const CRelayStats& Stats() const { return m_stats; }

    // Reads and handles one datagram of pEndpoint, which must be one of the
    // two endpoints given to SetEndpoints.
    void OnSocketReceive(IRelayEndpoint* pEndpoint) override;
    void OnSendFailed(IRelayEndpoint* pEndpoint) override;

    // A lookup has finished or a time asked of the resolver has come: sends
    // the waiting requests whose address is now known and gives up those
    // past their time. The front end calls it on the engine's thread.
    void OnResolverWake();

    // The address that requests go to now, if one is known.
    bool ResolveServer(uint32_t* pAddr);
    // The same as far as it is known already, without asking the resolver
    // (for a snapshot: it starts no lookup and logs nothing).
    bool KnownServerAddress(uint32_t* pAddr) const {
        const uint32_t nAddr = m_bServerIsAddress ? m_nServerAddr : m_nFilterAddr;
        if (m_strServerIP.empty() || nAddr == 0) {
            return false;
        }
        *pAddr = nAddr;
        return true;
    }

    // Requests waiting for the server's address.
    size_t GetWaitingRequests() const { return m_qWaiting.size(); }

private:
    struct CWaitingRequest {
        CRelayRecord record;
        IHostResolver::TimePoint tDeadline;
    };

    // The resolver's answer for the host name in service, with the log line
    // of a change between "cannot be resolved" and "resolves".
    CHostAnswer AskResolver();
    // The address in service: the numeric one, or the host name's.
    CHostAnswer ServerAnswer();
    // Sends or gives up waiting requests as far as their state allows.
    // Returns true when any left the queue.
    bool FlushWaiting();
    void FailWaiting(ERelayUnsentReason eReason);
    bool IsOwnDatagram(uint32_t nAddr, uint16_t nPort, const IRelayEndpoint* pOther);
    // The outcome of one datagram read on pEndpoint that was not relayed.
    void Drop(const IRelayEndpoint* pEndpoint, ERelayDropReason eReason) {
        ++m_stats.aDropped[pEndpoint == m_pClient ? RELAY_EP_CLIENT : RELAY_EP_SERVER][eReason];
    }
    // A request that left (or was given to the endpoint to leave): sent
    // through the server-facing endpoint and noted for the silence watch.
    void SendRequest(const CRelayRecord& record, uint32_t nAddr);
    // The relayed answer in m_record: broadcast and noted.
    void SendAnswer();
    // Relayed requests whose address never came.
    void Unsent(ERelayUnsentReason eReason) { ++m_stats.aRequestsUnsent[eReason]; }
    // Logs the line of the relayed request or answer in m_record, composed
    // in buffers that every datagram reuses.
    void LogRelayed(bool bRequest);
    // Tells the server-facing endpoint the address in service (0: none).
    void FilterServer(uint32_t nAddr);
    // Logs once when the address going into service is the host's own.
    void WarnIfOwnServer(uint32_t nAddr);
    // Sends the request in m_record on to the server, or has it wait for the
    // server's address, with its log line.
    void RelayRequest();
    // Tells the client-facing endpoint the server's leg.
    void TellServerLeg();
    // A request just read on the client-facing endpoint came in by the
    // server's leg, from the server's own subnet.
    bool CameByServerLeg();
    // A request from nSenderAddr would go back to where it came from.
    bool IsFromServer(uint32_t nSenderAddr) const;
    void ShowStatus();

    IRelayLog* m_pLog;
    IStatusLine* m_pStatus;
    IHostResolver* m_pResolver;
    IOwnAddresses* m_pOwn;
    CServerLeg* m_pLeg = nullptr;

    IRelayEndpoint* m_pClient = nullptr;
    IRelayEndpoint* m_pServer = nullptr;
    CRelayStats m_stats;
    std::string m_strServerIP;

    IRelayTimer* m_pTimer = nullptr;
    // A request has left and no answer has come since m_tAwaitingSince.
    bool m_bAwaiting = false;
    IRelayTimer::TimePoint m_tAwaitingSince{};
    // The silence has been logged; the next answer logs its end.
    bool m_bSilentLogged = false;
    // A wake-up is asked of the timer and has not come yet.
    bool m_bDeadlineArmed = false;

    // The server text read as an address once when it is set; host names are
    // asked of m_pResolver per datagram instead (it caches).
    bool m_bServerIsAddress = false;
    uint32_t m_nServerAddr = 0;
    // The host name was last seen failing; its next success is logged.
    bool m_bNameFailing = false;
    std::deque<CWaitingRequest> m_qWaiting;
    // The address the server-facing endpoint was last told to take only.
    uint32_t m_nFilterAddr = 0;
    // The host's own address last warned about as the server (0: none).
    uint32_t m_nOwnWarnedAddr = 0;

    uint8_t m_aBuffer[RECV_BUFFER_SIZE] = {};
    CRelayRecord m_record;
    std::string m_strLabelText;
    std::string m_strLogLine;
};

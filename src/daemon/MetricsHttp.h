// CMetricsHttp is the HTTP side of the metrics endpoint, with no event loop
// of its own and no Qt: it owns the listening socket and libmicrohttpd's
// daemon (epoll mode, no thread), and its owner's loop calls it when one of
// its two descriptors is readable (OnListenReady, Run) and when the time it
// asks for has passed (NextRunMs). CMetricsServer is that owner in lanvoyd;
// the fuzz target of the request handling is another.
//
// What is answered: GET and HEAD of /metrics (200, METRICS_CONTENT_TYPE);
// any other path 404; any other method 405 with "Allow: GET, HEAD"; a GET
// with a body 400. A query string is ignored. A scrape keeps its connection
// open for the next one (HTTP/1.1); a refusal closes it.
//
// What bounds a scanner or a slow client (CMetricsLimits), so that neither
// can keep a scraper out nor leave the endpoint unable to answer:
//  - connections from one address: the next one is accepted and closed at
//    once;
//  - connections in all: the next one makes room. The connection closed
//    for it is one from the address that holds the most, preferring one
//    that waits for its request head over one being answered, and of those
//    the one that has waited longest. A scraper from an address of its own
//    therefore gets in however many an attacker holds from a few
//    addresses;
//  - the memory of one connection, which holds its request head (a longer
//    head is answered 431 and closed);
//  - the idle time: a connection that sends nothing for that long is
//    closed;
//  - the head's deadline: a request head must arrive whole within that
//    time of the connection's start or of the end of the answer before it,
//    so that a byte now and then (which resets the idle time) holds no
//    connection for long.
// The listening socket is accepted from here, never left to MHD, so that
// MHD cannot stop listening at its connection limit and forget to start
// again.
//
// Every call comes from the owner's one thread. Nothing listens before
// Start succeeds or after Stop.
#pragma once

#include <microhttpd.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Where the endpoint listens: an IPv4 or IPv6 address and a port.
struct CMetricsAddress {
    sockaddr_storage addr{};
    socklen_t nLen = 0;
    // As given ("127.0.0.1:9100", "[::1]:9100"), for the log lines.
    std::string strText;
};

// "A.B.C.D:PORT" (a dotted quad) or "[IPV6]:PORT", the port from 1 to
// 65535. False with the reason in *pError (a command-line text, in the
// user's language) for anything else; host names are refused, since the
// relay starts before any name may be looked up.
bool ParseMetricsAddress(const std::string& strText, CMetricsAddress* pAddr, std::string* pError);

struct CMetricsLimits {
    unsigned nConnections = 64;
    unsigned nPerAddress = 16;
    // A connection's memory: its request head must fit, with room to answer.
    size_t nConnectionBytes = 16 * 1024;
    unsigned nIdleSeconds = 10;
    unsigned nHeadSeconds = 10;
};

// The defaults, with the idle time and the head's deadline both set from
// LANVOY_METRICS_TIMEOUT_SECONDS (1 to 3600) where that is given, so that a
// test of the time-outs need not wait out the defaults.
CMetricsLimits MetricsLimitsFromEnvironment();

class CMetricsHttp {
public:
    using PageFn = std::function<std::string()>;

    // fnPage composes the body of each answer to /metrics.
    explicit CMetricsHttp(PageFn fnPage, CMetricsLimits limits = {});
    ~CMetricsHttp();
    CMetricsHttp(const CMetricsHttp&) = delete;
    CMetricsHttp& operator=(const CMetricsHttp&) = delete;

    // REQUIRES: not running.
    void SetLimits(const CMetricsLimits& limits) { m_limits = limits; }

    // Binds and listens at address. False with the reason ("Address already
    // in use", ...) in *pError. REQUIRES: not running.
    bool Start(const CMetricsAddress& address, std::string* pError);
    // Closes the listening socket and every connection.
    void Stop();
    bool IsRunning() const { return m_pDaemon != nullptr; }
    // The port bound (useful where the address asked for port 0).
    uint16_t Port() const { return m_nPort; }

    // The descriptors to watch for reading: the listening socket (only
    // while WantsListen) and MHD's epoll descriptor.
    int ListenFd() const { return m_fdListen; }
    int EpollFd() const { return m_fdEpoll; }
    bool WantsListen() const;

    // Takes the connections waiting on the listening socket, then Run.
    void OnListenReady();
    // MHD's work for whatever is ready, and the deadlines kept.
    void Run();
    // Milliseconds until Run is due again; -1 for none (nothing is held).
    int64_t NextRunMs() const { return m_nNextRunMs; }

    // For a watchdog, called now and then: false when work has waited (a
    // connection to accept, a socket event, a run overdue) since the last
    // call and the owner's loop has not called in since, i.e. the loop no
    // longer serves the endpoint.
    bool CheckServing();

    // The connections held (for tests), and how many answers to /metrics
    // were composed.
    unsigned ConnectionCount() const { return static_cast<unsigned>(m_vConnections.size()); }
    uint64_t PagesServed() const { return m_nPages; }

private:
    struct CConnection {
        int fd = -1;
        std::string strAddress;  // the peer's address bytes
        int64_t nHeadSinceMs = 0;
        bool bInRequest = false;  // its head is in, the answer not done
        bool bEvicted = false;    // shut down here, MHD not done with it
    };

    // Shuts a connection down for MHD to close, and counts it out.
    void Evict(CConnection* pConn);
    void Uncount(CConnection* pConn);
    // The connection to close to make room for a new one, or nullptr.
    CConnection* PickVictim() const;
    static CConnection* ConnectionOf(MHD_Connection* pConnection);

    static MHD_Result OnRequest(void* pCls, MHD_Connection* pConnection, const char* pszUrl,
                                const char* pszMethod, const char* pszVersion,
                                const char* pszUpload, size_t* pUploadSize, void** ppReq);
    static void OnCompleted(void* pCls, MHD_Connection* pConnection, void** ppReq,
                            MHD_RequestTerminationCode code);
    static void OnConnection(void* pCls, MHD_Connection* pConnection, void** ppSocketContext,
                             MHD_ConnectionNotificationCode code);

    PageFn m_fnPage;
    CMetricsLimits m_limits;
    MHD_Daemon* m_pDaemon = nullptr;
    int m_fdListen = -1;
    int m_fdEpoll = -1;
    uint16_t m_nPort = 0;
    uint64_t m_nPages = 0;

    std::vector<std::unique_ptr<CConnection>> m_vConnections;
    // Connections not evicted, in all and by address.
    unsigned m_nLive = 0;
    std::map<std::string, unsigned> m_mapPerAddress;
    // Until when accepting rests, after it failed for want of descriptors.
    int64_t m_nAcceptPausedUntilMs = 0;
    int64_t m_nNextRunMs = -1;
    int64_t m_nRunDueAtMs = -1;  // when the owner should call Run again

    // CheckServing's view at its last call.
    uint64_t m_nCalls = 0;
    uint64_t m_nCallsAtCheck = 0;
    bool m_bWaitingAtCheck = false;
};

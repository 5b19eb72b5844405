// CMetricsHttp is the HTTP side of the metrics endpoint, with no event loop
// of its own and no Qt: it owns the listening socket, the connections and an
// epoll set of them, reads request heads and writes answers itself, and its
// owner's loop calls it when one of its two descriptors is readable
// (OnListenReady, Run) and when the time it asks for has passed (NextRunMs).
// CMetricsServer is that owner in lanvoyd; the fuzz target of the request
// handling is another.
//
// What is answered: GET and HEAD of /metrics (200, METRICS_CONTENT_TYPE,
// Content-Length; a HEAD's answer has the length and no body); any other
// path 404; any other method 405 with "Allow: GET, HEAD"; a GET or HEAD of
// /metrics with a body (a Content-Length other than 0, or any
// Transfer-Encoding) 400. A query string is ignored, an absolute-form
// target ("http://host/metrics") is read as its path, and the path is
// compared after its %XX escapes are decoded. A head that is not HTTP/1.x
// (a malformed request line, a header without a colon or with a space
// before it, a folded header, a control byte or a lone CR) is answered 400;
// another major version 505. Lines may end in CRLF or a bare LF.
//
// A scrape keeps its connection for the next request: in HTTP/1.1 unless
// the client asks "Connection: close", in HTTP/1.0 only where it asks
// "Connection: keep-alive". Every refusal closes its connection once its
// answer is out, and nothing after it is read. Requests sent one after the
// other without waiting (pipelined) are answered in order, one answer at a
// time: while an answer is unsent, no more of the connection's requests are
// read, so that a client that does not read its answers holds one answer
// and its request head, never more.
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
//    head is answered 431 and closed, a request line longer than that 414);
//  - the idle time: a connection that sends and takes nothing for that
//    long is closed, whether it waits for its head or leaves its answer
//    unread;
//  - the head's deadline: a request head must arrive whole within that
//    time of the connection's start or of the end of the answer before it,
//    so that a byte now and then (which resets the idle time) holds no
//    connection for long.
// Where accepting fails for want of descriptors, the listening socket rests
// for a second (WantsListen) rather than being spun on.
//
// Every call comes from the owner's one thread. Nothing listens before
// Start succeeds or after Stop.
#pragma once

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
    // A connection's memory for its request head (and any requests sent
    // after it without waiting); its one answer at a time is held beside it.
    size_t nConnectionBytes = 16 * 1024;
    unsigned nIdleSeconds = 10;
    unsigned nHeadSeconds = 10;
};

// The defaults, with the idle time and the head's deadline both set from
// LANVOY_METRICS_TIMEOUT_SECONDS (1 to 3600) where that is given, so that a
// test of the time-outs need not wait out the defaults.
CMetricsLimits MetricsLimitsFromEnvironment();

// How one request head is answered: its status, and for a scrape whether
// the connection is kept. The endpoint's whole reading of HTTP, apart from
// finding where a head ends.
struct CMetricsVerdict {
    unsigned nStatus = 400;
    bool bHead = false;         // the method was HEAD: no body is sent
    bool bKeepAlive = false;    // the connection is kept after the answer
    bool bHttp10 = false;       // kept only as asked, and said so in the answer
    bool bBodyRefused = false;  // a 400 for the body of a GET or HEAD
};

// The verdict on one whole request head: the request line and the header
// lines, each without its line end (CR LF or LF), the empty line that ends
// the head left out.
CMetricsVerdict JudgeMetricsRequest(const std::vector<std::string>& vLines);

class CMetricsHttp {
public:
    using PageFn = std::function<std::string()>;
    // The owner's monotonic clock in milliseconds, by which the idle time,
    // the head's deadline and NextRunMs count.
    using ClockFn = std::function<int64_t()>;

    // fnPage composes the body of each answer to /metrics. fnNowMs: empty
    // for the process's steady clock.
    explicit CMetricsHttp(PageFn fnPage, CMetricsLimits limits = {}, ClockFn fnNowMs = {});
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
    bool IsRunning() const { return m_fdListen >= 0; }
    // The port bound (useful where the address asked for port 0).
    uint16_t Port() const { return m_nPort; }

    // The descriptors to watch for reading: the listening socket (only
    // while WantsListen) and the epoll set of the connections.
    int ListenFd() const { return m_fdListen; }
    int EpollFd() const { return m_fdEpoll; }
    bool WantsListen() const;

    // Takes the connections waiting on the listening socket, then Run.
    void OnListenReady();
    // Reads and answers what the connections have ready, and keeps the
    // time limits.
    void Run();
    // Milliseconds until Run is due again (0: at once, for requests already
    // read that wait their turn); -1 for none (nothing is held).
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
        int64_t nActiveMs = 0;  // when bytes last went in or out
        std::string strIn;      // read, not yet answered
        std::string strOut;     // the answer, from nOutDone on unsent
        size_t nOutDone = 0;
        bool bCloseAfter = false;  // closed once strOut is out
        bool bPeerDone = false;    // the peer sent its end of file
        bool bWantWrite = false;   // watched for writing, not reading
        uint32_t nEvents = 0;      // those asked of the epoll set now
    };

    int64_t NowMs() const;
    // Reads what fd holds, as far as the connection's memory allows, then
    // Serve. False when the connection is to go.
    bool OnReadable(CConnection* pConn, int64_t nNow);
    // Answers the next whole head in strIn, if the last answer is out.
    // False when the connection is to go.
    bool Serve(CConnection* pConn, int64_t nNow);
    // Sends what strOut holds. False on a failure or where the connection
    // closes after the answer that is now out.
    bool Flush(CConnection* pConn, int64_t nNow);
    void Answer(CConnection* pConn, const CMetricsVerdict& verdict);
    // Watches for writing while an answer waits, else for reading.
    void Watch(CConnection* pConn);
    // Whether a whole head waits in strIn with the last answer out: the
    // connection is served again at once, its turn after the others'.
    static bool HasTurn(const CConnection& conn);
    void Close(CConnection* pConn);
    // The connection to close to make room for a new one, or nullptr.
    CConnection* PickVictim() const;
    void Reschedule(int64_t nNow);

    PageFn m_fnPage;
    CMetricsLimits m_limits;
    ClockFn m_fnNowMs;
    int m_fdListen = -1;
    int m_fdEpoll = -1;
    uint16_t m_nPort = 0;
    uint64_t m_nPages = 0;

    std::vector<std::unique_ptr<CConnection>> m_vConnections;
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

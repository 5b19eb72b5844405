// CMetricsServer answers GET /metrics over HTTP with a page that its owner
// composes when asked (the relay's counts in the Prometheus text format), so
// that a monitoring system can scrape the headless relay. The HTTP itself is
// libmicrohttpd's, run inside the relay's own Qt event loop: MHD's epoll
// mode with no thread of its own, its one epoll descriptor watched by a
// QSocketNotifier and its next time-out by a single-shot QTimer. The page is
// therefore composed on the relay's thread, from the counts as they stand,
// without a lock and without a copy handed between threads; and the relay
// never waits on a client, since every socket MHD holds is non-blocking and
// each turn of MHD's work is bounded by the limits below.
//
// What is answered: GET and HEAD of /metrics (200, METRICS_CONTENT_TYPE);
// any other path 404; any other method 405 with "Allow: GET, HEAD"; a GET
// with a body 400. A query string is ignored. A scrape keeps its connection
// open for the next one (HTTP/1.1); a refusal closes it.
//
// What bounds a scanner or a slow client (CMetricsLimits): the number of
// connections from one address (the next one is accepted and closed at
// once) and in all (the next one waits unaccepted in the listening socket's
// backlog, which the kernel bounds, until a connection goes and another
// one arrives), the memory of one connection, which holds its request head
// (a longer head is answered 431 and closed), and an idle time-out after
// which a connection that sent nothing more is closed.
//
// The listening socket is made here rather than by MHD, so that a failure to
// bind says why (the address in use, no such local address) in the error
// text. Nothing listens before Start succeeds or after Stop.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <microhttpd.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Where the endpoint listens: an IPv4 or IPv6 address and a port.
struct CMetricsAddress {
    sockaddr_storage addr{};
    socklen_t nLen = 0;
    // As given ("127.0.0.1:9100", "[::1]:9100"), for the log lines.
    std::string strText;
};

// "A.B.C.D:PORT" (a dotted quad) or "[IPV6]:PORT", the port from 1 to
// 65535. False with the reason in *pError for anything else; host names are
// refused, since the relay starts before any name may be looked up.
bool ParseMetricsAddress(const std::string& strText, CMetricsAddress* pAddr, std::string* pError);

struct CMetricsLimits {
    unsigned nConnections = 64;
    unsigned nPerAddress = 16;
    // A connection's memory: its request head must fit, with room to answer.
    size_t nConnectionBytes = 16 * 1024;
    unsigned nIdleSeconds = 10;
};

class CMetricsServer : public QObject {
    Q_OBJECT
public:
    using PageFn = std::function<std::string()>;

    // fnPage composes the body of each answer to /metrics; it runs on the
    // thread of the event loop, inside Start's caller's loop.
    explicit CMetricsServer(PageFn fnPage, CMetricsLimits limits = {});
    ~CMetricsServer() override;
    CMetricsServer(const CMetricsServer&) = delete;
    CMetricsServer& operator=(const CMetricsServer&) = delete;

    // Binds and listens at address and serves from the event loop. False
    // with the reason ("Address already in use", ...) in *pError.
    // REQUIRES: not running.
    bool Start(const CMetricsAddress& address, std::string* pError);
    // Closes the listening socket and every connection.
    void Stop();
    bool IsRunning() const { return m_pDaemon != nullptr; }
    // The port bound (useful where the address asked for port 0).
    uint16_t Port() const { return m_nPort; }

    // How many answers to /metrics were composed; for tests.
    uint64_t PagesServed() const { return m_nPages; }

private:
    // MHD's work for whatever is ready, then the timer for its next time-out.
    void Run();
    static MHD_Result OnRequest(void* pCls, MHD_Connection* pConnection, const char* pszUrl,
                                const char* pszMethod, const char* pszVersion,
                                const char* pszUpload, size_t* pUploadSize, void** ppReq);

    PageFn m_fnPage;
    CMetricsLimits m_limits;
    MHD_Daemon* m_pDaemon = nullptr;
    std::unique_ptr<QSocketNotifier> m_pNotifier;
    QTimer m_timer;
    uint16_t m_nPort = 0;
    uint64_t m_nPages = 0;
};

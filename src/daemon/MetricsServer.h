// CMetricsServer answers GET /metrics over HTTP with a page that its owner
// composes when asked (the relay's counts in the Prometheus text format), so
// that a monitoring system can scrape the headless relay. The HTTP is
// CMetricsHttp's (with the limits that bound a scanner or a slow client);
// this is its glue to the relay's event loop (IEventLoop): two read
// watches, one on the listening socket and one on CMetricsHttp's epoll set
// of its connections, and a single-shot timer for its next time-out, all by
// the loop's clock. The page is therefore composed on the relay's thread,
// from the counts as they stand, without a lock and without a copy handed
// between threads; and the relay never waits on a client, since every
// socket is non-blocking and each turn of the work is bounded by the
// limits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "daemon/MetricsHttp.h"
#include "loop/EventLoop.h"

class CMetricsServer {
public:
    using PageFn = CMetricsHttp::PageFn;

    // fnPage composes the body of each answer to /metrics; it runs on the
    // loop's thread. pLoop must outlive the server.
    CMetricsServer(IEventLoop* pLoop, PageFn fnPage, CMetricsLimits limits = {});
    ~CMetricsServer();
    CMetricsServer(const CMetricsServer&) = delete;
    CMetricsServer& operator=(const CMetricsServer&) = delete;

    // REQUIRES: not running.
    void SetLimits(const CMetricsLimits& limits) { m_http.SetLimits(limits); }
    // Binds and listens at address and serves from the event loop. False
    // with the reason ("Address already in use", ...) in *pError.
    // REQUIRES: not running.
    bool Start(const CMetricsAddress& address, std::string* pError);
    // Closes the listening socket and every connection.
    void Stop();
    bool IsRunning() const { return m_http.IsRunning(); }
    // The port bound (useful where the address asked for port 0).
    uint16_t Port() const { return m_http.Port(); }

    // For the watchdog: false when the event loop has stopped serving the
    // endpoint (CMetricsHttp::CheckServing); true when not running.
    bool CheckServing() { return m_http.CheckServing(); }

    // How many answers to /metrics were composed, and the connections held;
    // for tests.
    uint64_t PagesServed() const { return m_http.PagesServed(); }
    unsigned ConnectionCount() const { return m_http.ConnectionCount(); }

private:
    void OnListen();
    void OnEvents();
    // The listening socket's watch and the timer as CMetricsHttp wants them.
    void Rearm();

    IEventLoop* m_pLoop;
    CMetricsHttp m_http;
    std::unique_ptr<IFdWatch> m_pListenWatch;
    std::unique_ptr<IFdWatch> m_pEventWatch;
    std::unique_ptr<ILoopTimer> m_pTimer;
};

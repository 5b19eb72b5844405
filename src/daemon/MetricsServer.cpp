#include "daemon/MetricsServer.h"

CMetricsServer::CMetricsServer(IEventLoop* pLoop, PageFn fnPage, CMetricsLimits limits)
    : m_pLoop(pLoop), m_http(std::move(fnPage), limits, [pLoop] { return pLoop->NowMs(); }) {
    m_pTimer = m_pLoop->CreateTimer([this] { OnEvents(); });
    m_pTimer->SetSingleShot(true);
}

CMetricsServer::~CMetricsServer() {
    Stop();
}

bool CMetricsServer::Start(const CMetricsAddress& address, std::string* pError) {
    if (!m_http.Start(address, pError)) {
        return false;
    }
    m_pListenWatch =
        m_pLoop->WatchFd(m_http.ListenFd(), EFdEvent::READABLE, [this] { OnListen(); });
    m_pEventWatch = m_pLoop->WatchFd(m_http.EpollFd(), EFdEvent::READABLE, [this] { OnEvents(); });
    Rearm();
    return true;
}

void CMetricsServer::Stop() {
    m_pTimer->Stop();
    // The watches go before the descriptors they watch are closed.
    m_pListenWatch.reset();
    m_pEventWatch.reset();
    m_http.Stop();
}

void CMetricsServer::OnListen() {
    m_http.OnListenReady();
    Rearm();
}

void CMetricsServer::OnEvents() {
    m_http.Run();
    Rearm();
}

void CMetricsServer::Rearm() {
    if (!m_http.IsRunning()) {
        return;
    }
    m_pListenWatch->SetEnabled(m_http.WantsListen());
    const int64_t nMs = m_http.NextRunMs();
    if (nMs >= 0) {
        m_pTimer->Start(nMs);
    } else {
        m_pTimer->Stop();
    }
}

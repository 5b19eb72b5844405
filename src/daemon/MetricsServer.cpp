#include "daemon/MetricsServer.h"

#include <climits>

CMetricsServer::CMetricsServer(PageFn fnPage, CMetricsLimits limits)
    : m_http(std::move(fnPage), limits) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &CMetricsServer::OnEvents);
}

CMetricsServer::~CMetricsServer() {
    Stop();
}

bool CMetricsServer::Start(const CMetricsAddress& address, std::string* pError) {
    if (!m_http.Start(address, pError)) {
        return false;
    }
    m_pListenNotifier = std::make_unique<QSocketNotifier>(m_http.ListenFd(), QSocketNotifier::Read);
    connect(m_pListenNotifier.get(), &QSocketNotifier::activated, this, &CMetricsServer::OnListen);
    m_pEventNotifier = std::make_unique<QSocketNotifier>(m_http.EpollFd(), QSocketNotifier::Read);
    connect(m_pEventNotifier.get(), &QSocketNotifier::activated, this, &CMetricsServer::OnEvents);
    Rearm();
    return true;
}

void CMetricsServer::Stop() {
    m_timer.stop();
    m_pListenNotifier.reset();
    m_pEventNotifier.reset();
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
    m_pListenNotifier->setEnabled(m_http.WantsListen());
    const int64_t nMs = m_http.NextRunMs();
    if (nMs >= 0) {
        m_timer.start(static_cast<int>(nMs < INT_MAX ? nMs : INT_MAX));
    } else {
        m_timer.stop();
    }
}

#include "daemon/ServiceNotifier.h"

#include <cstdint>

#include "daemon/NotifySocket.h"

CServiceNotifier::CServiceNotifier(IEventLoop* pLoop)
    : m_pLoop(pLoop),
      // The loop's timers never fire early, which keeps the once-a-second
      // promise.
      m_pTimerStatus(pLoop->CreateTimer([this] { OnStatusTimer(); })),
      m_pTimerWatchdog(pLoop->CreateTimer([this] { OnWatchdogTimer(); })) {
    // Testing for a notify socket here keeps the timers from ever running
    // where there is none.
    m_bActive = HasNotifySocket();
    m_pTimerStatus->SetSingleShot(true);
    // The environment is kept: a later reading must see the same settings.
    const uint64_t nUsec = m_bActive ? ServiceWatchdogUsec() : 0;
    if (nUsec > 0) {
        const uint64_t nHalfMs = nUsec / 2000;
        m_nWatchdogMs = static_cast<int64_t>(nHalfMs > 0 ? nHalfMs : 1);
    }
}

void CServiceNotifier::Ready(const std::string& strStatus) {
    if (!m_bActive || m_bReady) {
        return;
    }
    m_bReady = true;
    m_strStatus = strStatus;
    m_bSourceChanged = false;
    m_strStatusSent = strStatus;
    SendServiceNotification("READY=1\nSTATUS=" + strStatus);
    m_nStatusSentMs = m_pLoop->NowMs();
    if (m_nWatchdogMs > 0) {
        SendServiceNotification("WATCHDOG=1");
        m_pTimerWatchdog->Start(m_nWatchdogMs);
    }
}

void CServiceNotifier::SetStatus(const std::string& strStatus) {
    if (!m_bActive) {
        return;
    }
    m_strStatus = strStatus;
    m_bSourceChanged = false;
    ScheduleStatus();
}

void CServiceNotifier::SetStatusSource(std::function<std::string()> fnStatus) {
    m_fnStatus = std::move(fnStatus);
}

void CServiceNotifier::StatusChanged() {
    if (!m_bActive || !m_fnStatus) {
        return;
    }
    m_bSourceChanged = true;
    ScheduleStatus();
}

void CServiceNotifier::ReadSource() {
    if (m_bSourceChanged) {
        m_bSourceChanged = false;
        m_strStatus = m_fnStatus();
    }
}

void CServiceNotifier::ScheduleStatus() {
    if (!m_bReady || m_pTimerStatus->IsActive()) {
        return;  // Ready or the pending timer sends the latest text
    }
    const int64_t nElapsed = m_pLoop->NowMs() - m_nStatusSentMs;
    if (nElapsed >= STATUS_INTERVAL_MS) {
        SendStatus();
    } else {
        m_pTimerStatus->Start(STATUS_INTERVAL_MS - nElapsed);
    }
}

void CServiceNotifier::Stopping() {
    if (!m_bActive) {
        return;
    }
    m_pTimerStatus->Stop();
    m_pTimerWatchdog->Stop();
    ReadSource();
    SendServiceNotification("STOPPING=1\nSTATUS=" + m_strStatus);
    m_bActive = false;  // nothing more to tell
}

void CServiceNotifier::OnStatusTimer() {
    SendStatus();
}

void CServiceNotifier::OnWatchdogTimer() {
    if (m_fnServing && !m_fnServing()) {
        return;
    }
    SendServiceNotification("WATCHDOG=1");
}

void CServiceNotifier::SendStatus() {
    ReadSource();
    if (m_strStatus == m_strStatusSent) {
        return;
    }
    SendServiceNotification("STATUS=" + m_strStatus);
    m_strStatusSent = m_strStatus;
    m_nStatusSentMs = m_pLoop->NowMs();
}

// CServiceNotifier tells a service manager (systemd with Type=notify) how the
// relay is doing, through its notify socket (NotifySocket.h):
//
//   READY=1     once, when the endpoints have been opened (or failed to open),
//               with the status text in the same message;
//   STATUS=...  the status text ("客户包: %d , 服务包: %d") whenever it
//               changes, at most once a second: a change within a second of
//               the last message is sent when that second is over, and only
//               the latest text is sent;
//   WATCHDOG=1  from the event loop, at half the interval the manager asks
//               for (WatchdogSec=), so that a relay whose loop is stuck is
//               restarted; and only while the liveness check, where one is
//               set, says the loop still serves what it should, so that a
//               loop that runs but has stopped serving is restarted too;
//   STOPPING=1  when a signal to stop arrives, with the status text; nothing
//               is sent after it.
//
// Where the process was not started with a notify socket (NOTIFY_SOCKET is
// unset) every operation does nothing and no timer ever runs, so an idle
// relay never wakes up for it. The watchdog timer runs only where the
// manager asked for one. All calls come from the thread of the event loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "loop/EventLoop.h"

class CServiceNotifier {
public:
    // Reads the environment once: whether there is a notify socket, and the
    // watchdog's interval. The timers run on pLoop, which must outlive the
    // notifier.
    explicit CServiceNotifier(IEventLoop* pLoop);

    bool IsActive() const { return m_bActive; }
    // The watchdog timer's interval in milliseconds; 0 where there is none.
    int WatchdogIntervalMs() const { return m_bActive ? static_cast<int>(m_nWatchdogMs) : 0; }

    // READY=1 and the status text; starts the watchdog timer where asked for.
    void Ready(const std::string& strStatus);
    // A new status text, sent now or when the current second is over.
    void SetStatus(const std::string& strStatus);
    // Where the status text comes from: once set, StatusChanged says that
    // it has changed, and the text is read only when a message carries it.
    void SetStatusSource(std::function<std::string()> fnStatus);
    void StatusChanged();
    void Stopping();
    // Asked before each WATCHDOG=1: false withholds it.
    void SetLivenessCheck(std::function<bool()> fnServing) { m_fnServing = std::move(fnServing); }

    // The shortest time between two STATUS= messages.
    static constexpr int STATUS_INTERVAL_MS = 1000;

private:
    void OnStatusTimer();
    void OnWatchdogTimer();
    void SendStatus();
    // Sends now or arms the timer for the end of the current second.
    void ScheduleStatus();
    // m_strStatus brought up to date from the source.
    void ReadSource();

    bool m_bActive = false;
    bool m_bReady = false;
    std::string m_strStatus;  // the latest text, unless m_bSourceChanged
    std::function<std::string()> m_fnStatus;
    std::function<bool()> m_fnServing;
    bool m_bSourceChanged = false;
    std::string m_strStatusSent;  // the last text sent
    IEventLoop* m_pLoop;
    int64_t m_nStatusSentMs = 0;  // when the last STATUS= message went
    int64_t m_nWatchdogMs = 0;    // 0: no watchdog
    std::unique_ptr<ILoopTimer> m_pTimerStatus;
    std::unique_ptr<ILoopTimer> m_pTimerWatchdog;
};

#include "qt/QtEventLoop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include "loop/EpollLoop.h"

namespace {

class CQtFdWatch : public IFdWatch {
public:
    CQtFdWatch(int fd, EFdEvent eEvent, std::function<void()> fnReady)
        : m_notifier(
              fd, eEvent == EFdEvent::READABLE ? QSocketNotifier::Read : QSocketNotifier::Write) {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier,
                         [fn = std::move(fnReady)] { fn(); });
    }
    void SetEnabled(bool bEnabled) override { m_notifier.setEnabled(bEnabled); }
    bool IsEnabled() const override { return m_notifier.isEnabled(); }

private:
    QSocketNotifier m_notifier;
};

class CQtLoopTimer : public ILoopTimer {
public:
    explicit CQtLoopTimer(std::function<void()> fnTimeout) {
        // A coarse timer may fire up to 5% early.
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer,
                         [fn = std::move(fnTimeout)] { fn(); });
    }
    void Start(int64_t nMs) override {
        m_nIntervalMs = nMs < 0 ? 0 : nMs;
        m_timer.start(static_cast<int>(m_nIntervalMs));
    }
    void Stop() override { m_timer.stop(); }
    bool IsActive() const override { return m_timer.isActive(); }
    void SetSingleShot(bool bSingleShot) override { m_timer.setSingleShot(bSingleShot); }
    int64_t IntervalMs() const override { return m_nIntervalMs; }

private:
    QTimer m_timer;
    int64_t m_nIntervalMs = 0;
};

}  // namespace

CQtEventLoop::CQtEventLoop() = default;
CQtEventLoop::~CQtEventLoop() = default;

std::unique_ptr<IFdWatch> CQtEventLoop::WatchFd(int fd, EFdEvent eEvent,
                                                std::function<void()> fnReady) {
    return std::make_unique<CQtFdWatch>(fd, eEvent, std::move(fnReady));
}

std::unique_ptr<ILoopTimer> CQtEventLoop::CreateTimer(std::function<void()> fnTimeout) {
    return std::make_unique<CQtLoopTimer>(std::move(fnTimeout));
}

int64_t CQtEventLoop::NowMs() const {
    return CSteadyClock().NowNs() / 1'000'000;
}

void CQtEventLoop::Post(std::function<void()> fn) {
    QMetaObject::invokeMethod(&m_context, std::move(fn), Qt::QueuedConnection);
}

void CQtEventLoop::Quit() {
    QCoreApplication::quit();
}

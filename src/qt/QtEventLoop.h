// CQtEventLoop lets the parts written for IEventLoop (loop/EventLoop.h) run
// on Qt's event loop, in a program that has one: readiness through
// QSocketNotifier, timers through precise QTimers (never early), posted
// calls queued to the thread that made the loop, the time from the steady
// clock. Quit ends QCoreApplication's loop.
#pragma once

#include <QObject>

#include "loop/EventLoop.h"

class CQtEventLoop : public IEventLoop {
public:
    CQtEventLoop();
    ~CQtEventLoop() override;
    CQtEventLoop(const CQtEventLoop&) = delete;
    CQtEventLoop& operator=(const CQtEventLoop&) = delete;

    std::unique_ptr<IFdWatch> WatchFd(int fd, EFdEvent eEvent,
                                      std::function<void()> fnReady) override;
    std::unique_ptr<ILoopTimer> CreateTimer(std::function<void()> fnTimeout) override;
    int64_t NowMs() const override;
    void Post(std::function<void()> fn) override;
    void Quit() override;

private:
    // Posted calls are queued to this object's thread and dropped with it.
    QObject m_context;
};

// The event loop as the relay's parts see it: readiness of a file
// descriptor, timers on a monotonic clock, and a call posted from another
// thread. It is the seam between those parts (the Linux endpoint, the log
// writer, the metrics endpoint, the service notifier, the headless relay)
// and whatever loop runs them: lanvoyd's own epoll loop (CEpollLoop), the Qt
// window's event loop (CQtEventLoop), or, in tests, an epoll loop on a clock
// that the test moves by hand (CManualClock), so that timed behaviour is
// tested without waiting for it.
//
// Every call except Post is made on the loop's own thread, and every
// callback runs there. A watch or timer may be destroyed from any callback,
// its own included; once destroyed its callback never runs again. Watches
// and timers must go before the loop that made them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

enum class EFdEvent { READABLE, WRITABLE };

// Readiness of one descriptor for one kind of event, level-triggered: the
// callback runs on every pass of the loop while the descriptor is ready and
// the watch enabled (a hang-up or an error counts as ready). Created enabled.
class IFdWatch {
public:
    virtual ~IFdWatch() = default;
    virtual void SetEnabled(bool bEnabled) = 0;
    virtual bool IsEnabled() const = 0;
};

// A timer: single-shot, or repeating at its interval. Never fires early by
// the loop's clock; a repeating timer that fell behind skips the times it
// missed rather than firing for each.
class ILoopTimer {
public:
    virtual ~ILoopTimer() = default;
    // (Re)starts the timer, nMs from now.
    virtual void Start(int64_t nMs) = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
    virtual void SetSingleShot(bool bSingleShot) = 0;
    // The time Start last asked for, in milliseconds; 0 before that.
    virtual int64_t IntervalMs() const = 0;
};

class IEventLoop {
public:
    virtual ~IEventLoop() = default;
    virtual std::unique_ptr<IFdWatch> WatchFd(int fd, EFdEvent eEvent,
                                              std::function<void()> fnReady) = 0;
    // A timer, repeating unless made single-shot, that is not yet running.
    virtual std::unique_ptr<ILoopTimer> CreateTimer(std::function<void()> fnTimeout) = 0;
    // The loop's monotonic clock, in milliseconds from an arbitrary start.
    virtual int64_t NowMs() const = 0;
    // Runs fn on the loop's thread soon. The one call that any thread may
    // make; a call still pending when the loop goes is dropped.
    virtual void Post(std::function<void()> fn) = 0;
    // Makes the running loop return once the callback now running is done.
    virtual void Quit() = 0;
};

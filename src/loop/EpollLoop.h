// CEpollLoop is lanvoyd's event loop: one epoll set for the watched
// descriptors, a handful of timers kept in a plain list (a relay has fewer
// than ten, so a scan beats a heap), and an eventfd that a call posted from
// another thread writes to. It reads its time from an ILoopClock: the steady
// clock in the program, a CManualClock in tests, which then move time
// forward themselves and see every timer fire at its time, in order, without
// waiting for it.
//
// One pass (RunOnce) waits until a descriptor is ready, the next timer is
// due or a call is posted (never longer than asked), then runs the ready
// descriptors' callbacks, the timers that were due when the pass began, and
// the posted calls, in that order. A callback that destroys a watch or a
// timer whose turn comes later in the same pass keeps it from running.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "loop/EventLoop.h"

class ILoopClock {
public:
    virtual ~ILoopClock() = default;
    virtual int64_t NowNs() const = 0;
};

// The process's monotonic clock (CLOCK_MONOTONIC).
class CSteadyClock : public ILoopClock {
public:
    int64_t NowNs() const override;
};

// A clock that moves only when told to.
class CManualClock : public ILoopClock {
public:
    int64_t NowNs() const override { return m_nNowNs; }
    void AdvanceNs(int64_t nNs) { m_nNowNs += nNs; }

private:
    int64_t m_nNowNs = 1'000'000'000;
};

class CEpollLoop : public IEventLoop {
public:
    // pClock: null for the steady clock; else it must outlive the loop.
    explicit CEpollLoop(const ILoopClock* pClock = nullptr);
    ~CEpollLoop() override;
    CEpollLoop(const CEpollLoop&) = delete;
    CEpollLoop& operator=(const CEpollLoop&) = delete;

    // False when the loop's epoll set or eventfd could not be made; then
    // nothing it watches ever becomes ready.
    bool IsUsable() const { return m_fdEpoll >= 0 && m_fdWake >= 0; }

    std::unique_ptr<IFdWatch> WatchFd(int fd, EFdEvent eEvent,
                                      std::function<void()> fnReady) override;
    std::unique_ptr<ILoopTimer> CreateTimer(std::function<void()> fnTimeout) override;
    int64_t NowMs() const override { return m_pClock->NowNs() / 1'000'000; }
    void Post(std::function<void()> fn) override;
    void Quit() override { m_bQuit = true; }

    // Passes until Quit; returns at once (and clears the request) when Quit
    // came before.
    void Run();
    // One pass, waiting nMaxWaitMs at most (-1: as long as it takes).
    void RunOnce(int nMaxWaitMs);
    // When the next active timer is due by the loop's clock, in
    // nanoseconds; INT64_MAX when none is active.
    int64_t NextDueNs() const;
    // With a CManualClock: moves it forward by nMs, stopping at each
    // timer's due time on the way for a pass, so that every timer fires at
    // its time and in order; then one more pass at the end.
    void AdvanceManualClock(CManualClock* pClock, int64_t nMs);

private:
    class CWatch;
    class CTimer;
    friend class CWatch;
    friend class CTimer;

    struct CFdEntry {
        CWatch* pRead = nullptr;
        CWatch* pWrite = nullptr;
        uint32_t nEvents = 0;  // the events asked of epoll now
    };

    void UpdateFd(int fd);
    void RemoveWatch(CWatch* pWatch);
    void RemoveTimer(CTimer* pTimer);
    void RunDueTimers(int64_t nNowNs);
    void RunPosted();

    std::unique_ptr<CSteadyClock> m_pOwnClock;
    const ILoopClock* m_pClock;
    int m_fdEpoll = -1;
    int m_fdWake = -1;
    bool m_bQuit = false;
    std::unordered_map<int, CFdEntry> m_mapFds;
    std::vector<CTimer*> m_vTimers;

    std::mutex m_mutexPosted;
    std::vector<std::function<void()>> m_vPosted;
};

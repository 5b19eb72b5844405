#include "loop/EpollLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

int64_t CSteadyClock::NowNs() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

class CEpollLoop::CWatch : public IFdWatch {
public:
    CWatch(CEpollLoop* pLoop, int fd, EFdEvent eEvent, std::function<void()> fnReady)
        : m_pLoop(pLoop), m_fd(fd), m_eEvent(eEvent), m_fnReady(std::move(fnReady)) {}
    ~CWatch() override { m_pLoop->RemoveWatch(this); }
    void SetEnabled(bool bEnabled) override {
        if (m_bEnabled != bEnabled) {
            m_bEnabled = bEnabled;
            m_pLoop->UpdateFd(m_fd);
        }
    }
    bool IsEnabled() const override { return m_bEnabled; }

    CEpollLoop* m_pLoop;
    int m_fd;
    EFdEvent m_eEvent;
    std::function<void()> m_fnReady;
    bool m_bEnabled = true;
};

class CEpollLoop::CTimer : public ILoopTimer {
public:
    CTimer(CEpollLoop* pLoop, std::function<void()> fnTimeout)
        : m_pLoop(pLoop), m_fnTimeout(std::move(fnTimeout)) {}
    ~CTimer() override { m_pLoop->RemoveTimer(this); }
    void Start(int64_t nMs) override {
        m_nIntervalMs = std::max<int64_t>(nMs, 0);
        m_nDueNs = m_pLoop->m_pClock->NowNs() + m_nIntervalMs * 1'000'000;
        m_bActive = true;
    }
    void Stop() override { m_bActive = false; }
    bool IsActive() const override { return m_bActive; }
    void SetSingleShot(bool bSingleShot) override { m_bSingleShot = bSingleShot; }
    int64_t IntervalMs() const override { return m_nIntervalMs; }

    CEpollLoop* m_pLoop;
    std::function<void()> m_fnTimeout;
    bool m_bActive = false;
    bool m_bSingleShot = false;
    int64_t m_nIntervalMs = 0;
    int64_t m_nDueNs = 0;
};

CEpollLoop::CEpollLoop(const ILoopClock* pClock) : m_pClock(pClock) {
    if (m_pClock == nullptr) {
        m_pOwnClock = std::make_unique<CSteadyClock>();
        m_pClock = m_pOwnClock.get();
    }
    m_fdEpoll = epoll_create1(EPOLL_CLOEXEC);
    m_fdWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_fdEpoll >= 0 && m_fdWake >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = m_fdWake;
        epoll_ctl(m_fdEpoll, EPOLL_CTL_ADD, m_fdWake, &ev);
    }
}

CEpollLoop::~CEpollLoop() {
    if (m_fdWake >= 0) {
        close(m_fdWake);
    }
    if (m_fdEpoll >= 0) {
        close(m_fdEpoll);
    }
}

std::unique_ptr<IFdWatch> CEpollLoop::WatchFd(int fd, EFdEvent eEvent,
                                              std::function<void()> fnReady) {
    auto pWatch = std::make_unique<CWatch>(this, fd, eEvent, std::move(fnReady));
    CFdEntry& entry = m_mapFds[fd];
    // One watch per descriptor and kind: a second replaces the first, which
    // then never fires.
    (eEvent == EFdEvent::READABLE ? entry.pRead : entry.pWrite) = pWatch.get();
    UpdateFd(fd);
    return pWatch;
}

std::unique_ptr<ILoopTimer> CEpollLoop::CreateTimer(std::function<void()> fnTimeout) {
    auto pTimer = std::make_unique<CTimer>(this, std::move(fnTimeout));
    m_vTimers.push_back(pTimer.get());
    return pTimer;
}

void CEpollLoop::Post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(m_mutexPosted);
        m_vPosted.push_back(std::move(fn));
    }
    if (m_fdWake >= 0) {
        const uint64_t nOne = 1;
        // A full counter still wakes the loop; nothing to do on failure.
        [[maybe_unused]] const ssize_t n = write(m_fdWake, &nOne, sizeof nOne);
    }
}

void CEpollLoop::UpdateFd(int fd) {
    auto it = m_mapFds.find(fd);
    if (it == m_mapFds.end() || m_fdEpoll < 0) {
        return;
    }
    CFdEntry& entry = it->second;
    uint32_t nEvents = 0;
    if (entry.pRead != nullptr && entry.pRead->m_bEnabled) {
        nEvents |= EPOLLIN;
    }
    if (entry.pWrite != nullptr && entry.pWrite->m_bEnabled) {
        nEvents |= EPOLLOUT;
    }
    epoll_event ev{};
    ev.events = nEvents;
    ev.data.fd = fd;
    if (entry.pRead == nullptr && entry.pWrite == nullptr) {
        // The descriptor may be closed already, which took it out of the set.
        epoll_ctl(m_fdEpoll, EPOLL_CTL_DEL, fd, &ev);
        m_mapFds.erase(it);
        return;
    }
    if (nEvents == entry.nEvents) {
        return;
    }
    // A descriptor with nothing asked stays in the set with no events (a
    // hang-up would still be reported, and is ignored): removing and adding
    // again would lose it where the descriptor was closed and reused.
    if (epoll_ctl(m_fdEpoll, EPOLL_CTL_MOD, fd, &ev) != 0 && errno == ENOENT) {
        epoll_ctl(m_fdEpoll, EPOLL_CTL_ADD, fd, &ev);
    }
    entry.nEvents = nEvents;
}

void CEpollLoop::RemoveWatch(CWatch* pWatch) {
    auto it = m_mapFds.find(pWatch->m_fd);
    if (it == m_mapFds.end()) {
        return;
    }
    if (it->second.pRead == pWatch) {
        it->second.pRead = nullptr;
    }
    if (it->second.pWrite == pWatch) {
        it->second.pWrite = nullptr;
    }
    UpdateFd(pWatch->m_fd);
}

void CEpollLoop::RemoveTimer(CTimer* pTimer) {
    std::erase(m_vTimers, pTimer);
}

int64_t CEpollLoop::NextDueNs() const {
    int64_t nDue = INT64_MAX;
    for (const CTimer* pTimer : m_vTimers) {
        if (pTimer->m_bActive) {
            nDue = std::min(nDue, pTimer->m_nDueNs);
        }
    }
    return nDue;
}

void CEpollLoop::Run() {
    while (!m_bQuit) {
        RunOnce(-1);
    }
    m_bQuit = false;
}

void CEpollLoop::RunOnce(int nMaxWaitMs) {
    int nWaitMs = nMaxWaitMs;
    const int64_t nDue = NextDueNs();
    if (nDue != INT64_MAX) {
        const int64_t nLeftNs = nDue - m_pClock->NowNs();
        // Rounded up: a timer never fires before its time.
        const int64_t nLeftMs =
            nLeftNs <= 0 ? 0 : std::min<int64_t>((nLeftNs + 999'999) / 1'000'000, INT_MAX);
        if (nWaitMs < 0 || nLeftMs < nWaitMs) {
            nWaitMs = static_cast<int>(nLeftMs);
        }
    }
    epoll_event aEvents[32];
    int nReady = 0;
    if (m_fdEpoll >= 0) {
        nReady = epoll_wait(m_fdEpoll, aEvents, 32, nWaitMs);
        if (nReady < 0) {
            nReady = 0;  // a signal; the pass goes on with the timers
        }
    }
    bool bWoken = false;
    for (int i = 0; i < nReady && !m_bQuit; ++i) {
        const int fd = aEvents[i].data.fd;
        if (fd == m_fdWake) {
            bWoken = true;
            continue;
        }
        const uint32_t nGot = aEvents[i].events;
        const bool bTrouble = (nGot & (EPOLLERR | EPOLLHUP)) != 0;
        // Looked up afresh for each kind: a callback may have removed or
        // replaced either watch.
        for (EFdEvent eEvent : {EFdEvent::READABLE, EFdEvent::WRITABLE}) {
            auto it = m_mapFds.find(fd);
            if (it == m_mapFds.end()) {
                break;
            }
            CWatch* pWatch = eEvent == EFdEvent::READABLE ? it->second.pRead : it->second.pWrite;
            const uint32_t nWanted = eEvent == EFdEvent::READABLE ? EPOLLIN : EPOLLOUT;
            if (pWatch != nullptr && pWatch->m_bEnabled && ((nGot & nWanted) != 0 || bTrouble)) {
                // A copy: the callback may destroy its own watch.
                const std::function<void()> fnReady = pWatch->m_fnReady;
                fnReady();
            }
        }
    }
    if (!m_bQuit) {
        RunDueTimers(m_pClock->NowNs());
    }
    if (bWoken) {
        uint64_t nCount = 0;
        [[maybe_unused]] const ssize_t n = read(m_fdWake, &nCount, sizeof nCount);
    }
    if (!m_bQuit) {
        RunPosted();
    }
}

void CEpollLoop::RunDueTimers(int64_t nNowNs) {
    // Those due when the pass began, earliest first, each once: a timer
    // that a callback restarts waits for the next pass.
    std::vector<CTimer*> vDue;
    for (CTimer* pTimer : m_vTimers) {
        if (pTimer->m_bActive && pTimer->m_nDueNs <= nNowNs) {
            vDue.push_back(pTimer);
        }
    }
    std::stable_sort(vDue.begin(), vDue.end(),
                     [](const CTimer* a, const CTimer* b) { return a->m_nDueNs < b->m_nDueNs; });
    for (CTimer* pTimer : vDue) {
        if (m_bQuit) {
            return;
        }
        // Gone or stopped by an earlier callback of this pass.
        if (std::find(m_vTimers.begin(), m_vTimers.end(), pTimer) == m_vTimers.end() ||
            !pTimer->m_bActive || pTimer->m_nDueNs > nNowNs) {
            continue;
        }
        if (pTimer->m_bSingleShot) {
            pTimer->m_bActive = false;
        } else {
            const int64_t nStepNs = std::max<int64_t>(pTimer->m_nIntervalMs, 1) * 1'000'000;
            pTimer->m_nDueNs += nStepNs;
            if (pTimer->m_nDueNs <= nNowNs) {
                pTimer->m_nDueNs = nNowNs + nStepNs;  // fell behind: skip what was missed
            }
        }
        const std::function<void()> fnTimeout = pTimer->m_fnTimeout;  // it may destroy its timer
        fnTimeout();
    }
}

void CEpollLoop::RunPosted() {
    std::vector<std::function<void()>> vPosted;
    {
        std::lock_guard<std::mutex> lock(m_mutexPosted);
        vPosted.swap(m_vPosted);
    }
    for (std::function<void()>& fn : vPosted) {
        fn();
    }
}

void CEpollLoop::AdvanceManualClock(CManualClock* pClock, int64_t nMs) {
    const int64_t nEndNs = pClock->NowNs() + nMs * 1'000'000;
    for (;;) {
        const int64_t nDue = NextDueNs();
        if (nDue > nEndNs) {
            break;
        }
        if (nDue > pClock->NowNs()) {
            pClock->AdvanceNs(nDue - pClock->NowNs());
        }
        RunOnce(0);
    }
    pClock->AdvanceNs(nEndNs - pClock->NowNs());
    RunOnce(0);
}

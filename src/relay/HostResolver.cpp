#include "relay/HostResolver.h"

#include <condition_variable>
#include <mutex>

#include "relay/NetAddress.h"
#include "relay/WorkerThread.h"

// Shared with the worker threads, which may outlive the resolver: a lookup
// that hangs in the name service must not hold up the program's exit.
struct CHostResolver::CState {
    std::mutex mutex;
    std::condition_variable cvClosed;  // ends the timers' waits when the resolver goes
    CHostResolver::LookupFn fnLookup;
    CHostResolver::StartFn fnStart = nullptr;
    std::chrono::milliseconds ttlFound{};
    std::chrono::milliseconds ttlFailed{};
    std::function<void()> fnWake;
    bool bClosed = false;

    std::string strName;
    uint64_t nGeneration = 0;  // grows whenever strName changes
    CHostAnswer answer;
    TimePoint tExpires{};
    TimePoint tWake = TimePoint::max();  // the earliest wake-up a timer waits for
    // Finished lookups, of any name, since the resolver was made.
    uint64_t nResolved = 0;
    uint64_t nFailed = 0;
};

CHostResolver::CHostResolver(LookupFn fnLookup, std::chrono::milliseconds ttlFound,
                             std::chrono::milliseconds ttlFailed, StartFn fnStart)
    : m_pState(std::make_shared<CState>()) {
    m_pState->fnLookup = fnLookup ? std::move(fnLookup) : LookupFn(LookupHostIPv4);
    m_pState->fnStart = fnStart != nullptr ? fnStart : StartWorkerThread;
    m_pState->ttlFound = ttlFound;
    m_pState->ttlFailed = ttlFailed;
}

CHostResolver::~CHostResolver() {
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        m_pState->bClosed = true;
        m_pState->fnWake = nullptr;
    }
    m_pState->cvClosed.notify_all();
}

void CHostResolver::SetWake(std::function<void()> fnWake) {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    m_pState->fnWake = std::move(fnWake);
}

IHostResolver::TimePoint CHostResolver::Now() {
    return std::chrono::steady_clock::now();
}

CHostAnswer CHostResolver::Resolve(const std::string& strName) {
    CState& s = *m_pState;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (strName != s.strName) {
        s.strName = strName;
        ++s.nGeneration;
        s.answer = CHostAnswer();
        s.tExpires = {};
    }
    const TimePoint tNow = Now();
    if (!s.strName.empty() && !s.answer.bLookingUp && tNow >= s.tExpires) {
        s.answer.bLookingUp = true;
        const bool bStarted =
            s.fnStart([pState = m_pState, strLookup = s.strName, nGeneration = s.nGeneration]() {
                uint32_t nFound = 0;
                const bool bFound = pState->fnLookup(strLookup, &nFound);
                std::lock_guard<std::mutex> done(pState->mutex);
                ++(bFound ? pState->nResolved : pState->nFailed);
                if (pState->nGeneration != nGeneration) {
                    return;  // the name changed while we looked; a newer lookup owns the entry
                }
                CHostAnswer& a = pState->answer;
                a.bLookingUp = false;
                a.bFailing = !bFound;
                if (bFound) {
                    a.bKnown = true;
                    a.nAddr = nFound;
                }
                pState->tExpires = std::chrono::steady_clock::now() +
                                   (bFound ? pState->ttlFound : pState->ttlFailed);
                if (pState->fnWake) {
                    pState->fnWake();
                }
            });
        if (!bStarted) {
            ++s.nFailed;
            s.answer.bLookingUp = false;
            s.answer.bFailing = true;
            s.tExpires = tNow + s.ttlFailed;
        }
    }
    return s.answer;
}

void CHostResolver::CountLookups(uint64_t* pResolved, uint64_t* pFailed) const {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    *pResolved = m_pState->nResolved;
    *pFailed = m_pState->nFailed;
}

void CHostResolver::WakeAt(TimePoint tWhen) {
    CState& s = *m_pState;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.bClosed || !s.fnWake || s.tWake <= tWhen) {
        return;  // nobody to wake, or a timer already wakes the owner in time
    }
    s.tWake = tWhen;
    const bool bStarted = s.fnStart([pState = m_pState, tWhen]() {
        std::unique_lock<std::mutex> lock(pState->mutex);
        pState->cvClosed.wait_until(lock, tWhen, [&] { return pState->bClosed; });
        if (pState->tWake == tWhen) {
            pState->tWake = TimePoint::max();
        }
        if (pState->fnWake) {
            pState->fnWake();
        }
    });
    if (!bStarted) {
        // The owner then notices the time at its next datagram or lookup.
        s.tWake = TimePoint::max();
    }
}

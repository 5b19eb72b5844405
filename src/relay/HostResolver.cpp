#include "relay/HostResolver.h"

#include <mutex>
#include <thread>

#include "relay/NetAddress.h"

// Shared with the worker threads, which may outlive the resolver: a lookup
// that hangs in the name service must not hold up the program's exit.
struct CHostResolver::CState {
    std::mutex mutex;
    CHostResolver::LookupFn fnLookup;
    std::chrono::milliseconds ttlFound{};
    std::chrono::milliseconds ttlFailed{};

    std::string strName;
    uint64_t nGeneration = 0;  // grows whenever strName changes
    bool bKnown = false;
    uint32_t nAddr = 0;
    bool bPending = false;
    std::chrono::steady_clock::time_point tExpires{};
};

CHostResolver::CHostResolver(LookupFn fnLookup, std::chrono::milliseconds ttlFound,
                             std::chrono::milliseconds ttlFailed)
    : m_pState(std::make_shared<CState>()) {
    m_pState->fnLookup = fnLookup ? std::move(fnLookup) : LookupFn(LookupHostIPv4);
    m_pState->ttlFound = ttlFound;
    m_pState->ttlFailed = ttlFailed;
}

CHostResolver::~CHostResolver() = default;

bool CHostResolver::Resolve(const std::string& strName, uint32_t* pAddr) {
    CState& s = *m_pState;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (strName != s.strName) {
        s.strName = strName;
        ++s.nGeneration;
        s.bKnown = false;
        s.bPending = false;
        s.tExpires = {};
    }
    const auto tNow = std::chrono::steady_clock::now();
    if (tNow >= s.tExpires && !s.bPending) {
        s.bPending = true;
        std::thread([pState = m_pState, strLookup = s.strName, nGeneration = s.nGeneration]() {
            uint32_t nFound = 0;
            const bool bFound = pState->fnLookup(strLookup, &nFound);
            std::lock_guard<std::mutex> done(pState->mutex);
            if (pState->nGeneration != nGeneration) {
                return;  // the name changed while we looked; a newer lookup owns the entry
            }
            pState->bKnown = bFound;
            pState->nAddr = nFound;
            pState->bPending = false;
            pState->tExpires =
                std::chrono::steady_clock::now() + (bFound ? pState->ttlFound : pState->ttlFailed);
        }).detach();
    }
    if (s.bKnown) {
        *pAddr = s.nAddr;
    }
    return s.bKnown;
}

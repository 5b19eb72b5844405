#include "relay/OwnAddresses.h"

#include <algorithm>

COwnAddresses::COwnAddresses(ListFn fnList, std::chrono::milliseconds refresh)
    : m_fnList(fnList ? std::move(fnList) : ListFn(ListHostIPv4Addresses)), m_refresh(refresh) {}

bool COwnAddresses::IsOwnAddress(uint32_t nAddr) {
    if ((nAddr >> 24) == 127) {
        return true;
    }
    const auto tNow = std::chrono::steady_clock::now();
    if (tNow >= m_tNext) {
        std::vector<uint32_t> vFresh;
        // A failed listing keeps the previous list rather than forgetting
        // every address at once.
        if (m_fnList(&vFresh)) {
            m_vAddrs = std::move(vFresh);
        }
        m_tNext = tNow + m_refresh;
    }
    return std::find(m_vAddrs.begin(), m_vAddrs.end(), nAddr) != m_vAddrs.end();
}

/*
 * Caches the route query's verdict for the current server, so that checks per request read two
 * members.
 */
#include "relay/ServerLeg.h"

CServerLeg::CServerLeg(QueryFn fnQuery, std::chrono::milliseconds refresh)
    : m_fnQuery(fnQuery ? std::move(fnQuery) : QueryFn(QueryRouteLeg)), m_refresh(refresh) {}

bool CServerLeg::SetServer(uint32_t nAddr) {
    if (nAddr == m_nServer) {
        return false;
    }
    m_nServer = nAddr;
    // What was found for the old address says nothing about the new one.
    return Query(false);
}

bool CServerLeg::Refresh() {
    if (m_nServer == 0 || std::chrono::steady_clock::now() < m_tNext) {
        return false;
    }
    return Query(true);
}

bool CServerLeg::Query(bool bKeepOnFailure) {
    const uint32_t nBefore = m_nExcluded;
    // Set before the query, so a failing one also waits a full interval before Refresh tries
    // again.
    m_tNext = std::chrono::steady_clock::now() + m_refresh;
    CRouteLeg leg;
    if (m_nServer != 0 && !m_fnQuery(m_nServer, &leg)) {
        // Returns before the members are reset, which keeps the last verdict; SetServer passes
        // false, and a failure then clears it.
        if (bKeepOnFailure) {
            return false;
        }
        leg = CRouteLeg{};
    }
    m_nExcluded = 0;
    m_bServerOnLeg = false;
    if (m_nServer != 0 && leg.nIfIndex != 0 && leg.nLegs > 1) {
        m_nExcluded = leg.nIfIndex;
        for (const CLegNet& net : leg.vNets) {
            // A zero mask would match every server address.
            if (net.nMask != 0 && (net.nAddr & net.nMask) == (m_nServer & net.nMask)) {
                m_bServerOnLeg = true;
            }
        }
    }
    return m_nExcluded != nBefore;
}

#include "relay/ClientInterfaces.h"

#include <algorithm>
#include <string>

#include "relay/RelayConstants.h"

void CClientInterfaces::AddCopies(CRelayStats* pStats) const {
    for (const std::pair<uint32_t, uint64_t>& copies : m_vCopies) {
        std::string strName = InterfaceName(copies.first);
        if (strName.empty()) {
            strName.assign(1, '#').append(std::to_string(copies.first));
        }
        pStats->vAnswerCopies.emplace_back(std::move(strName), copies.second);
    }
}

CClientInterfaces::CClientInterfaces(IOwnAddresses* pOwn) : m_pOwn(pOwn) {}

bool CClientInterfaces::OnDatagram(uint32_t nIndex, uint32_t nSenderAddr, uint16_t nSenderPort) {
    // Only a client's request says where clients are: anything else on this
    // endpoint (a stray answer, a scan) may come from any side.
    if (nIndex == 0 || nSenderPort != CLIENT_PORT || nIndex == m_nServerLeg) {
        return false;
    }
    // The common case, a request on a known interface, costs one short scan.
    if (std::find(m_vIndices.begin(), m_vIndices.end(), nIndex) != m_vIndices.end()) {
        return false;
    }
    if (m_pOwn != nullptr && m_pOwn->IsOwnAddress(nSenderAddr)) {
        return false;
    }
    m_vIndices.push_back(nIndex);
    return true;
}

void CClientInterfaces::Forget(uint32_t nIndex) {
    m_vIndices.erase(std::remove(m_vIndices.begin(), m_vIndices.end(), nIndex), m_vIndices.end());
}

void CClientInterfaces::CountCopy(uint32_t nIndex) {
    for (std::pair<uint32_t, uint64_t>& copies : m_vCopies) {
        if (copies.first == nIndex) {
            ++copies.second;
            return;
        }
    }
    m_vCopies.emplace_back(nIndex, 1);
}

void CClientInterfaces::SetServerLeg(uint32_t nIndex) {
    m_nServerLeg = nIndex;
    if (nIndex != 0) {
        Forget(nIndex);
    }
}

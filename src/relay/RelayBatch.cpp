/*
 * Runs the close step and the flushes from a depth count and a list of member pointers that the
 * batch does not own. Flushes follow the order of joining.
 */
#include "relay/RelayBatch.h"

#include <algorithm>

CRelayBatch::~CRelayBatch() {
    // A copy: a member may leave while it is told.
    const std::vector<IBatchMember*> apMembers = std::move(m_apMembers);
    m_apMembers.clear();
    for (IBatchMember* pMember : apMembers) {
        pMember->OnBatchGone();
    }
}

void CRelayBatch::Close() {
    // The zero test comes first, so the depth never goes negative. From depth 2, the first Close
    // leaves 1 and returns; the second reaches 0 and flushes, with IsOpen already false.
    if (m_nDepth == 0 || --m_nDepth > 0) {
        return;
    }
    FlushNow();
}

void CRelayBatch::FlushNow() {
    if (m_fnCloseStep) {
        m_fnCloseStep();
    }
    // This walks the live list, so FlushSends must not make a member join or leave.
    for (IBatchMember* pMember : m_apMembers) {
        pMember->FlushSends();
    }
}

void CRelayBatch::Join(IBatchMember* pMember) {
    if (std::find(m_apMembers.begin(), m_apMembers.end(), pMember) == m_apMembers.end()) {
        m_apMembers.push_back(pMember);
    }
}

void CRelayBatch::Leave(IBatchMember* pMember) {
    m_apMembers.erase(std::remove(m_apMembers.begin(), m_apMembers.end(), pMember),
                      m_apMembers.end());
}

void CBatchLink::Set(CRelayBatch* pBatch) {
    if (m_pBatch != nullptr) {
        m_pBatch->Leave(m_pMember);
    }
    m_pBatch = pBatch;
    if (m_pBatch != nullptr) {
        m_pBatch->Join(m_pMember);
    }
}

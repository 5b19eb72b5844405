/*
 * Counts nested batches and, when the outermost closes, runs the close step before flushing the
 * members in joining order.
 */
#include "qt/RelayBatch.h"

#include <algorithm>

#include "qt/RelaySocket.h"

CRelayBatch::~CRelayBatch() {
    // Moved out first, so that a Leave during the loop cannot change the list being walked.
    const std::vector<CRelaySocket*> apMembers = std::move(m_apMembers);
    for (CRelaySocket* pSocket : apMembers) {
        pSocket->SetBatch(nullptr);
    }
}

void CRelayBatch::Close() {
    // Depth 2 drops to 1 and returns.
    if (m_nDepth == 0 || --m_nDepth > 0) {
        return;
    }
    if (m_fnCloseStep) {
        m_fnCloseStep();
    }
    for (CRelaySocket* pSocket : m_apMembers) {
        pSocket->FlushSends();
    }
}

void CRelayBatch::Join(CRelaySocket* pSocket) {
    if (std::find(m_apMembers.begin(), m_apMembers.end(), pSocket) == m_apMembers.end()) {
        m_apMembers.push_back(pSocket);
    }
}

void CRelayBatch::Leave(CRelaySocket* pSocket) {
    m_apMembers.erase(std::remove(m_apMembers.begin(), m_apMembers.end(), pSocket),
                      m_apMembers.end());
}

#include "relay/DatagramHandout.h"

void CDatagramHandout::HandOut(int nSlots, IRelayEndpoint* pEndpoint, IDatagramOwner* pOwner,
                               CRelayBatch* pBatch) {
    if (nSlots <= 0) {
        return;
    }
    m_nSlots = nSlots;
    m_nNext = 0;
    if (pBatch != nullptr) {
        pBatch->Open();
    }
    // Close clears the batch, so a closed endpoint ends the loop.
    while (m_nNext < m_nSlots) {
        const int nBefore = m_nNext;
        if (pOwner != nullptr) {
            pOwner->OnSocketReceive(pEndpoint);
        }
        if (m_nNext == nBefore) {
            ++m_nNext;  // nobody read it: dropped
        }
    }
    Clear();
    if (pBatch != nullptr) {
        pBatch->Close();
    }
}

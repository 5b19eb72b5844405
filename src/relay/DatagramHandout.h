// CDatagramHandout hands the datagrams that an endpoint read in one go (one
// wake-up's batch, held in the endpoint's own slots) to the endpoint's owner,
// one OnSocketReceive at a time, in the order they were read. Both platforms'
// endpoints use it, so that the rule is written once:
//
//  - The endpoint's CRelayBatch, if it has one, is open while the datagrams
//    are handed out and closed after the last one.
//  - Each datagram is handed out once. The owner reads it through the
//    endpoint's ReceiveFrom, which takes the next slot (TakeNext); a
//    datagram the owner does not read is dropped, never left waiting.
//    TakeNext gives no slot past the batch's end: an owner that reads
//    more than the batch held gets what both endpoints' ReceiveFrom then
//    read from the socket itself, one datagram at once, as outside a
//    hand-out.
//  - The hand-out ends early when the endpoint closes (Clear, from its
//    Close) while its owner works.
//  - While one batch is handed out, the endpoint reads no other (IsBusy):
//    an owner that runs a nested event loop cannot make it overwrite the
//    slots it is handing out.
//
// Plain C++, one thread.
#pragma once

#include "relay/RelayBatch.h"
#include "relay/RelayInterfaces.h"

class CDatagramHandout {
public:
    // Whether a batch is being handed out.
    bool IsBusy() const { return m_nSlots > 0; }

    // Hands the nSlots datagrams just read by pEndpoint to pOwner (which
    // may be null: then each is dropped), with pBatch (which may be null)
    // open around them. Returns at once for nSlots <= 0.
    void HandOut(int nSlots, IRelayEndpoint* pEndpoint, IDatagramOwner* pOwner,
                 CRelayBatch* pBatch);

    // The slot of the next datagram, which is then handed out; -1 when the
    // batch has none left (or none is being handed out).
    int TakeNext() { return m_nNext < m_nSlots ? m_nNext++ : -1; }

    // Forgets the batch (the endpoint closed).
    void Clear() { m_nSlots = m_nNext = 0; }

private:
    int m_nSlots = 0;  // datagrams in the batch,
    int m_nNext = 0;   // of which m_nNext were handed out
};

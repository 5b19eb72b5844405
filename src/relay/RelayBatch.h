// CRelayBatch groups what one wake-up of the relay's endpoints does, so that
// its system calls can be shared. An endpoint opens the batch before it
// hands a batch of datagrams to its owner and closes it after. While a batch
// is open, the members that queue their sends (the Linux endpoint) hold
// them; when the outermost batch closes, the close step runs first (the
// front end writes out what it held back, such as log lines, so that each
// line still comes out before its datagram leaves), and then each member's
// queue leaves, member by member, in order. A member whose sends leave at
// once (the Winsock endpoint) has nothing to flush; the batch still tells
// every front end, through the close step and IsOpen, when a wake-up's work
// is over. Outside a batch, sends leave at once.
//
// A member whose queue must leave while the batch is still open (it is
// full, or its socket changes its connection) asks for FlushNow: the
// close step runs first then too, so that no datagram ever leaves before
// what the front end held back for it.
//
// Members join when they are given the batch and leave when they go; a
// batch that goes first tells the members that remain (OnBatchGone), which
// send at once from then on. Everything runs on the thread of the
// endpoints; nothing here locks.
#pragma once

#include <functional>
#include <vector>

// An endpoint that belongs to a batch.
class IBatchMember {
public:
    virtual ~IBatchMember() = default;
    // Sends whatever is queued, in order.
    virtual void FlushSends() = 0;
    // The batch is going away: the member forgets it.
    virtual void OnBatchGone() = 0;
};

class CRelayBatch {
public:
    CRelayBatch() = default;
    ~CRelayBatch();
    CRelayBatch(const CRelayBatch&) = delete;
    CRelayBatch& operator=(const CRelayBatch&) = delete;

    void SetCloseStep(std::function<void()> fnStep) { m_fnCloseStep = std::move(fnStep); }

    // Batches nest: only the outermost Close runs the close step and the
    // flushes. A Close without an Open does nothing.
    void Open() { ++m_nDepth; }
    void Close();
    bool IsOpen() const { return m_nDepth > 0; }
    // The close step, then every member's flush, as at the close; the batch
    // stays open.
    void FlushNow();

    void Join(IBatchMember* pMember);
    void Leave(IBatchMember* pMember);

private:
    int m_nDepth = 0;
    std::function<void()> m_fnCloseStep;
    std::vector<IBatchMember*> m_apMembers;
};

// A member's tie to its batch, held by the member: joins the batch when it
// is set, leaves it when another is set and when the tie goes, and is cut
// (OnBatchGone) when the batch goes first.
class CBatchLink {
public:
    explicit CBatchLink(IBatchMember* pMember) : m_pMember(pMember) {}
    ~CBatchLink() { Set(nullptr); }
    CBatchLink(const CBatchLink&) = delete;
    CBatchLink& operator=(const CBatchLink&) = delete;

    void Set(CRelayBatch* pBatch);
    CRelayBatch* Get() const { return m_pBatch; }
    bool IsOpen() const { return m_pBatch != nullptr && m_pBatch->IsOpen(); }
    void OnBatchGone() { m_pBatch = nullptr; }

private:
    IBatchMember* m_pMember;
    CRelayBatch* m_pBatch = nullptr;
};

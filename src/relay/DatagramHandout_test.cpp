#include "relay/DatagramHandout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "relay/RelayConstants.h"

namespace {

// An endpoint whose batch is a list of texts, handed out as the real
// endpoints hand out their slots.
class CSlotEndpoint : public IRelayEndpoint {
public:
    // Takes a batch as a read would, and hands it out.
    void Read(std::vector<std::string> vBatch, IDatagramOwner* pOwner, CRelayBatch* pBatch) {
        if (m_handout.IsBusy()) {
            return;
        }
        m_vSlots = std::move(vBatch);
        m_handout.HandOut(static_cast<int>(m_vSlots.size()), this, pOwner, pBatch);
    }
    int ReceiveFrom(void* pBuf, int nSize, uint32_t* pAddr, uint16_t* pPort) override {
        const int i = m_handout.TakeNext();
        if (i < 0 || static_cast<int>(m_vSlots[i].size()) > nSize) {
            return RELAY_SOCKET_ERROR;
        }
        std::memcpy(pBuf, m_vSlots[i].data(), m_vSlots[i].size());
        *pAddr = 1;
        *pPort = 2;
        return static_cast<int>(m_vSlots[i].size());
    }
    int SendTo(const void*, int nLen, uint32_t, uint16_t) override { return nLen; }
    uint16_t LocalPort() const override { return 1; }
    void Close() { m_handout.Clear(); }
    bool IsBusy() const { return m_handout.IsBusy(); }

private:
    std::vector<std::string> m_vSlots;
    CDatagramHandout m_handout;
};

// Reads nReads datagrams at each call (and does fnAlso first, if set),
// noting what it read and whether the batch was open.
class CReadingOwner : public IDatagramOwner {
public:
    CReadingOwner(int nReads, const CRelayBatch* pBatch) : m_nReads(nReads), m_pBatch(pBatch) {}
    void OnSocketReceive(IRelayEndpoint* pEndpoint) override {
        ++m_nCalls;
        m_vOpen.push_back(m_pBatch->IsOpen());
        if (m_fnAlso) {
            m_fnAlso(m_nCalls);
        }
        for (int i = 0; i < m_nReads; ++i) {
            char aBuf[RECV_BUFFER_SIZE];
            uint32_t nAddr = 0;
            uint16_t nPort = 0;
            const int n = pEndpoint->ReceiveFrom(aBuf, sizeof aBuf, &nAddr, &nPort);
            m_vGot.push_back(n < 0 ? "<none>" : std::string(aBuf, static_cast<size_t>(n)));
        }
    }

    int m_nReads;
    const CRelayBatch* m_pBatch;
    int m_nCalls = 0;
    std::vector<std::string> m_vGot;
    std::vector<bool> m_vOpen;
    std::function<void(int)> m_fnAlso;
};

const std::vector<std::string> BATCH_OF_FIVE = {"a", "b", "c", "d", "e"};

TEST(DatagramHandoutTest, EachDatagramIsHandedOutOnceInOrderWithTheBatchOpen) {
    struct {
        int nReads;  // datagrams the owner reads per call
        int nCalls;
        std::vector<std::string> vGot;
    } aCases[] = {
        {1, 5, BATCH_OF_FIVE},
        {0, 5, {}},  // unread datagrams are dropped, one call each
        // An owner that reads two gets the next one too; past the batch's
        // end it finds nothing, not the next batch.
        {2, 3, {"a", "b", "c", "d", "e", "<none>"}},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.nReads);
        CRelayBatch batch;
        int nSteps = 0;
        batch.SetCloseStep([&] { ++nSteps; });
        CReadingOwner owner(c.nReads, &batch);
        CSlotEndpoint endpoint;
        endpoint.Read(BATCH_OF_FIVE, &owner, &batch);
        EXPECT_EQ(owner.m_nCalls, c.nCalls);
        EXPECT_EQ(owner.m_vGot, c.vGot);
        EXPECT_EQ(owner.m_vOpen, std::vector<bool>(static_cast<size_t>(c.nCalls), true));
        EXPECT_FALSE(batch.IsOpen());
        EXPECT_EQ(nSteps, 1);
        EXPECT_FALSE(endpoint.IsBusy());
    }
}

TEST(DatagramHandoutTest, ClosingEndsTheHandOutAndABusyEndpointReadsNoOtherBatch) {
    CRelayBatch batch;
    CReadingOwner owner(1, &batch);
    CSlotEndpoint endpoint;
    owner.m_fnAlso = [&](int nCall) {
        EXPECT_TRUE(endpoint.IsBusy());
        if (nCall == 1) {
            endpoint.Read({"other"}, &owner, &batch);  // a nested wake-up
        } else if (nCall == 2) {
            endpoint.Close();
        }
    };
    endpoint.Read(BATCH_OF_FIVE, &owner, &batch);
    EXPECT_EQ(owner.m_nCalls, 2);
    EXPECT_EQ(owner.m_vGot, (std::vector<std::string>{"a", "<none>"}));
    EXPECT_FALSE(batch.IsOpen());
}

TEST(DatagramHandoutTest, WithoutOwnerOrBatchEveryDatagramIsDropped) {
    CSlotEndpoint endpoint;
    endpoint.Read(BATCH_OF_FIVE, nullptr, nullptr);
    EXPECT_FALSE(endpoint.IsBusy());
    char aBuf[8];
    uint32_t nAddr = 0;
    uint16_t nPort = 0;
    EXPECT_EQ(endpoint.ReceiveFrom(aBuf, sizeof aBuf, &nAddr, &nPort), RELAY_SOCKET_ERROR);
}

}  // namespace

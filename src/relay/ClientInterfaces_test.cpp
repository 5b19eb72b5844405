#include "relay/ClientInterfaces.h"

#include <gtest/gtest.h>

#include "relay/FakeRelay_test.h"
#include "relay/RelayConstants.h"

namespace {

using Indices = std::vector<uint32_t>;

const uint32_t kClient = 0xC612000Bu;  // 198.18.0.11
const uint32_t kOwn = 0xC6120002u;     // 198.18.0.2

TEST(ClientInterfacesTest, OnlyRequestsTeachAndEachInterfaceOnceInOrder) {
    CClientInterfaces set;
    EXPECT_TRUE(set.IsEmpty());
    struct {
        uint32_t nIndex;
        uint16_t nSenderPort;
        bool bNew;
    } aCases[] = {
        {3, SERVER_PORT, false},  // an answer-like datagram says nothing about clients
        {3, 5555, false},         // nor does any other port
        {0, CLIENT_PORT, false},  // no interface known
        {3, CLIENT_PORT, true},   // a request: learnt
        {3, CLIENT_PORT, false},  // once
        {7, CLIENT_PORT, true},   // another interface
        {3, CLIENT_PORT, false},  // the order stays that of first sight
        {5, CLIENT_PORT, true},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.nIndex);
        EXPECT_EQ(set.OnDatagram(c.nIndex, kClient, c.nSenderPort), c.bNew);
    }
    EXPECT_EQ(set.Indices(), (Indices{3, 7, 5}));
}

TEST(ClientInterfacesTest, DatagramsFromThisHostTeachNothing) {
    CFakeOwnAddresses own;
    own.m_own = {0x7F000001u, kOwn};
    CClientInterfaces set(&own);
    EXPECT_FALSE(set.OnDatagram(1, 0x7F000001u, CLIENT_PORT));  // over loopback
    EXPECT_FALSE(set.OnDatagram(4, kOwn, CLIENT_PORT));         // to its own address
    EXPECT_TRUE(set.IsEmpty());
    EXPECT_TRUE(set.OnDatagram(4, kClient, CLIENT_PORT));
    EXPECT_EQ(set.Indices(), (Indices{4}));
}

TEST(ClientInterfacesTest, AGoneInterfaceIsForgottenAndLearntAgainByTheNextRequest) {
    CClientInterfaces set;
    set.OnDatagram(2, kClient, CLIENT_PORT);
    set.OnDatagram(6, kClient, CLIENT_PORT);
    set.Forget(2);
    set.Forget(9);  // never learnt: nothing happens
    EXPECT_EQ(set.Indices(), (Indices{6}));
    set.Forget(6);
    EXPECT_TRUE(set.IsEmpty());
    // Re-created with a new index, or back with the old one.
    EXPECT_TRUE(set.OnDatagram(11, kClient, CLIENT_PORT));
    EXPECT_TRUE(set.OnDatagram(2, kClient, CLIENT_PORT));
    EXPECT_EQ(set.Indices(), (Indices{11, 2}));
    set.Clear();
    EXPECT_TRUE(set.IsEmpty());
}

TEST(ClientInterfacesTest, CopiesAreCountedPerInterfaceAndOutliveForgetting) {
    CClientInterfaces set;
    set.OnDatagram(4, kClient, CLIENT_PORT);
    set.OnDatagram(7, kClient, CLIENT_PORT);
    for (uint32_t nIndex : {4u, 7u, 4u, 4u}) {
        set.CountCopy(nIndex);
    }
    set.Forget(4);
    set.Clear();
    set.CountCopy(7);
    using Copies = std::vector<std::pair<uint32_t, uint64_t>>;
    EXPECT_EQ(set.Copies(), (Copies{{4, 3}, {7, 2}}));
}

TEST(ClientInterfacesTest, TheServersLegIsNeverLearntAndForgottenOnceNamed) {
    CClientInterfaces set;
    set.OnDatagram(2, kClient, CLIENT_PORT);
    set.OnDatagram(6, kClient, CLIENT_PORT);
    set.SetServerLeg(6);  // the route to the server now leaves by 6
    EXPECT_EQ(set.Indices(), (Indices{2}));
    EXPECT_FALSE(set.OnDatagram(6, kClient, CLIENT_PORT));
    EXPECT_EQ(set.Indices(), (Indices{2}));
    set.Clear();  // the endpoint closed and opens again: still the server's
    EXPECT_FALSE(set.OnDatagram(6, kClient, CLIENT_PORT));
    // No server leg any more (one leg left, or no route): 6 is learnt again.
    set.SetServerLeg(0);
    EXPECT_TRUE(set.OnDatagram(6, kClient, CLIENT_PORT));
    EXPECT_EQ(set.Indices(), (Indices{6}));
}

}  // namespace

#include "relay/OwnAddresses.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(OwnAddressesTest, AsksTheSystemAtMostOncePerInterval) {
    int nCalls = 0;
    std::vector<uint32_t> vNow = {0xC6120001u};
    COwnAddresses own(
        [&](std::vector<uint32_t>* p) {
            ++nCalls;
            *p = vNow;
            return true;
        },
        500ms);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_TRUE(own.IsOwnAddress(0xC6120001u));
        EXPECT_FALSE(own.IsOwnAddress(0xC6120002u));
    }
    EXPECT_EQ(nCalls, 1);
    EXPECT_TRUE(own.IsOwnAddress(0x7F000001u));
    EXPECT_TRUE(own.IsOwnAddress(0x7F123456u));  // all of 127.0.0.0/8

    vNow = {0xC6120002u};
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(own.IsOwnAddress(0xC6120002u));
    EXPECT_FALSE(own.IsOwnAddress(0xC6120001u));
    EXPECT_EQ(nCalls, 2);
}

TEST(OwnAddressesTest, FailedListingKeepsThePreviousOne) {
    bool bFail = false;
    COwnAddresses own(
        [&](std::vector<uint32_t>* p) {
            if (bFail) {
                return false;
            }
            *p = {0xC6120001u};
            return true;
        },
        0ms);
    EXPECT_TRUE(own.IsOwnAddress(0xC6120001u));
    bFail = true;
    EXPECT_TRUE(own.IsOwnAddress(0xC6120001u));
}

TEST(OwnAddressesTest, SystemListHoldsLoopback) {
    std::vector<uint32_t> vAddrs;
    ASSERT_TRUE(ListHostIPv4Addresses(&vAddrs));
    EXPECT_NE(std::find(vAddrs.begin(), vAddrs.end(), 0x7F000001u), vAddrs.end());
}

}  // namespace

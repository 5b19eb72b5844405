#include "relay/OwnAddresses.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

// The system is asked again only once the interval has passed since the last
// asking, and then it is asked again: a new address shows up within a few
// intervals however slow the machine. The times of the askings are checked,
// not a count after a fixed sleep, so a loaded machine cannot fail it.
TEST(OwnAddressesTest, AsksTheSystemAtMostOncePerInterval) {
    using Clock = std::chrono::steady_clock;
    constexpr auto INTERVAL = 200ms;
    std::vector<Clock::time_point> vAsked;
    std::vector<uint32_t> vNow = {0xC6120001u};
    COwnAddresses own(
        [&](std::vector<uint32_t>* p) {
            vAsked.push_back(Clock::now());
            *p = vNow;
            return true;
        },
        INTERVAL);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_TRUE(own.IsOwnAddress(0xC6120001u));
        EXPECT_FALSE(own.IsOwnAddress(0xC6120002u));
    }
    EXPECT_TRUE(own.IsOwnAddress(0x7F000001u));
    EXPECT_TRUE(own.IsOwnAddress(0x7F123456u));  // all of 127.0.0.0/8
    ASSERT_FALSE(vAsked.empty());

    vNow = {0xC6120002u};
    const auto tChanged = Clock::now();
    bool bSeen = false;
    while (!bSeen && Clock::now() - tChanged < 10s) {
        bSeen = own.IsOwnAddress(0xC6120002u);
        if (!bSeen) {
            EXPECT_TRUE(own.IsOwnAddress(0xC6120001u));  // the old list until it is asked again
            std::this_thread::sleep_for(5ms);
        }
    }
    EXPECT_TRUE(bSeen) << "the new address did not show up within 10 s";
    EXPECT_FALSE(own.IsOwnAddress(0xC6120001u));
    ASSERT_GE(vAsked.size(), 2u);
    for (size_t i = 1; i < vAsked.size(); ++i) {
        // Each time is read a moment after the relay read its clock: 1 ms
        // allows for that.
        EXPECT_GE(vAsked[i] - vAsked[i - 1], INTERVAL - 1ms) << "asking " << i;
    }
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

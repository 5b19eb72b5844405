/*
 * Checks the strict dotted reading against a table of texts, then the platform's looser
 * conversion, the text written back from a number, and the host-name lookup. The lookup test needs
 * a machine that resolves localhost to an IPv4 loopback address.
 */
#include "relay/NetAddress.h"

#include <gtest/gtest.h>

namespace {

struct AddressCase {
    const char* pszText;
    bool bDotted;  // ParseDottedDecimal takes it
    uint32_t nDotted;
};

TEST(NetAddressTest, DottedDecimalReading) {
    const AddressCase kCases[] = {
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFFu},
        {"198.19.0.10", true, 0xC613000Au},
        {"010.001.000.001", true, 0x0A010000u | 1u},  // decimal, not octal
        {"1.2.3.255", true, 0x010203FFu},
        {"256.1.1.1", false, 0},
        {"1.2.3.999", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"0001.1.1.1", false, 0},
        {"1..2.3", false, 0},
        {".1.2.3", false, 0},
        {"1.2.3.", false, 0},
        {"1.2.3.4 ", false, 0},
        {"0x1.2.3.4", false, 0},
        {"", false, 0},
        {"host.lan", false, 0},
    };
    for (const AddressCase& c : kCases) {
        // No row expects this start value, so a parser that returned true without writing the
        // number would fail the comparison below.
        uint32_t n = 0x12345678u;
        EXPECT_EQ(ParseDottedDecimal(c.pszText, &n), c.bDotted) << c.pszText;
        if (c.bDotted) {
            EXPECT_EQ(n, c.nDotted) << c.pszText;
        }
    }
}

TEST(NetAddressTest, PlatformConversionTakesTheClassicForms) {
    uint32_t n = 0;
    // With two parts, the last one fills the low 24 bits, so the 1 lands in the final byte.
    ASSERT_TRUE(ConvertInetText("10.1", &n));
    EXPECT_EQ(AddrToText(n), "10.0.0.1");
    // A leading zero means octal to this conversion, so 010 is read as 8.
    ASSERT_TRUE(ConvertInetText("010.001.000.001", &n));
    EXPECT_EQ(AddrToText(n), "8.1.0.1");  // why the engine reads dotted decimal first
    ASSERT_TRUE(ConvertInetText("0x7f.1", &n));
    EXPECT_EQ(AddrToText(n), "127.0.0.1");
    EXPECT_FALSE(ConvertInetText("siteserver.lan", &n));
    EXPECT_FALSE(ConvertInetText("", &n));
}

TEST(NetAddressTest, TextIsCanonicalDottedDecimal) {
    EXPECT_EQ(AddrToText(0), "0.0.0.0");
    EXPECT_EQ(AddrToText(0xC613000Au), "198.19.0.10");
    EXPECT_EQ(AddrToText(0xFFFFFFFFu), "255.255.255.255");
}

TEST(NetAddressTest, LocalhostResolvesWithoutTheNetwork) {
    uint32_t n = 0;
    ASSERT_TRUE(LookupHostIPv4("localhost", &n));
    EXPECT_EQ(n >> 24, 127u);
    EXPECT_FALSE(LookupHostIPv4("", &n));
}

}  // namespace

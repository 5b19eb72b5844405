/*
 * Tests the address check in three ways: a table of chosen texts, explicit lengths over fixed
 * buffers, and a comparison with a regular expression on random texts. A last table covers
 * IsMalformedAddress, which must refuse only texts made of digits and dots.
 */
#include "settings/IsValidIP.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

namespace {

int Check(const std::string& s) {
    return IsValidIP(s.data(), static_cast<int>(s.size()));
}

TEST(IsValidIPTest, AddressTable) {
    const struct {
        std::string strText;
        int nResult;
    } kCases[] = {
        {"", 0},
        {"0.0.0.0", 1},
        {"255.255.255.255", 1},
        {"10.0.0.1", 1},
        {"010.001.000.001", 1},
        {"256.1.1.1", 0},
        {"1.2.3.999", 0},
        {"1.2.3", 0},
        {"1.2.3.4.5", 0},
        {"1234.1.1.1", 0},
        {"0001.1.1.1", 0},
        {"1..2.3", 0},
        {".1.2.3", 0},
        {"1.2.3.", 0},
        {" 1.2.3.4", 0},
        {"1.2.3.4 ", 0},
        {"1.2.3.a", 0},
        {"1.2.3.4:9920", 0},
        {"+1.2.3.4", 0},
        {"siteserver.lan", 0},
        {"1.2.3.4\t", 0},
        {"1.2.3.\xB4", 0},
        {"::1", 0},
        {"1.2.3.25\x35", 1},
        {"999.999.999.999", 0},
        {"1.2.3.256", 0},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(Check(c.strText), c.nResult) << "'" << c.strText << "'";
    }
}

TEST(IsValidIPTest, ReadsExactlyTheGivenLength) {
    const char aText[] = "1.2.3.45XYZ";
    EXPECT_EQ(IsValidIP(aText, 8), 1);
    EXPECT_EQ(IsValidIP(aText, 9), 0);
    EXPECT_EQ(IsValidIP(aText, 5), 0);
    EXPECT_EQ(IsValidIP(aText, -1), 0);
    EXPECT_EQ(IsValidIP(aText, 0), 0);
    const char aNul[] = {'1', '.', '2', '.', '3', '.', '4', '\0'};
    EXPECT_EQ(IsValidIP(aNul, 8), 0);  // a terminator inside the length is a byte like any other
}

TEST(IsValidIPTest, AgreesWithARegularExpressionOnRandomTexts) {
    // The three alternatives cover 250 to 255, 200 to 249, and 0 to 199 with optional leading
    // zeros, so "010" passes here as it does in IsValidIP.
    const std::regex reValid(
        "(25[0-5]|2[0-4][0-9]|[01]?[0-9]?[0-9])(\\.(25[0-5]|2[0-4][0-9]|[01]?[0-9]?[0-9])){3}");
    std::mt19937 rng(20261220);
    // Dots and the digits 1, 2 and 5 are repeated to make four-group texts and values near 255
    // more frequent; the blank and the letter supply invalid bytes.
    const char kAlphabet[] = "0123456789..........12525 a";
    // sizeof counts the terminator and the bounds are inclusive, so the last usable index is
    // sizeof - 2.
    std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
    // Valid texts run from 7 to 15 characters, so these lengths fall short of that range and go
    // beyond it.
    std::uniform_int_distribution<int> len(0, 18);
    int nValid = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string s;
        for (int n = len(rng); n > 0; --n) {
            s.push_back(kAlphabet[pick(rng)]);
        }
        const int nExpected = std::regex_match(s, reValid) ? 1 : 0;
        ASSERT_EQ(Check(s), nExpected) << "'" << s << "'";
        nValid += nExpected;
    }
    EXPECT_GT(nValid, 100);  // the sample reaches the valid side too
}

TEST(IsValidIPTest, MalformedAddressesAreDigitsAndDotsThatAreNoAddress) {
    struct {
        const char* pszText;
        bool bMalformed;
    } aCases[] = {
        {"198.19.0.256", true},     {"1.2.3", true},    {"1.2.3.4.5", true},
        {"10..1.2", true},          {".1.2.3", true},   {"12345", true},
        {"0001.1.1.1", true},       {"...", true},      {"198.19.0.10", false},
        {"010.001.000.001", false}, {"", false},        {"siteserver.lan", false},
        {"1.2.3.4 ", false},        {"1.2.3.a", false}, {"::1", false},
    };
    for (const auto& c : aCases) {
        EXPECT_EQ(IsMalformedAddress(c.pszText), c.bMalformed) << "'" << c.pszText << "'";
    }
}

}  // namespace

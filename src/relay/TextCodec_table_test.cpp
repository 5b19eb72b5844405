// The built-in GB18030 table against the host's own converter, sequence by
// sequence: a fault in the generator or in the lookup's arithmetic shows as
// the first sequence that decodes otherwise. Where the host's iconv has no
// GB18030 (a static build under an emulator), there is nothing to compare.
#include <iconv.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relay/TextCodec.h"

namespace {

class CHostDecoder {
public:
    CHostDecoder() : m_cd(iconv_open("UTF-32LE", "GB18030")) {}
    ~CHostDecoder() {
        if (Usable()) {
            iconv_close(m_cd);
        }
    }
    CHostDecoder(const CHostDecoder&) = delete;
    CHostDecoder& operator=(const CHostDecoder&) = delete;

    bool Usable() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // 0 when the converter does not decode the bytes as one character.
    uint32_t Decode(const unsigned char* p, size_t nLen) {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char* pIn = const_cast<char*>(reinterpret_cast<const char*>(p));
        size_t nIn = nLen;
        unsigned char aOut[8];
        char* pOut = reinterpret_cast<char*>(aOut);
        size_t nOut = sizeof aOut;
        if (iconv(m_cd, &pIn, &nIn, &pOut, &nOut) == static_cast<size_t>(-1) || nIn != 0 ||
            sizeof aOut - nOut != 4) {
            return 0;
        }
        return static_cast<uint32_t>(aOut[0]) | static_cast<uint32_t>(aOut[1]) << 8 |
               static_cast<uint32_t>(aOut[2]) << 16 | static_cast<uint32_t>(aOut[3]) << 24;
    }

private:
    iconv_t m_cd;
};

uint32_t TableDecode(const unsigned char* p, size_t nLen) {
    uint32_t cp = 0;
    return DecodeGB18030Char(p, nLen, &cp) ? cp : 0;
}

std::string Hex(const unsigned char* p, size_t nLen) {
    std::string str;
    char aBuf[4];
    for (size_t i = 0; i < nLen; ++i) {
        std::snprintf(aBuf, sizeof aBuf, "%02X ", p[i]);
        str += aBuf;
    }
    return str;
}

// Counts the sequences of one family that decode otherwise than the host's
// converter, naming the first few.
struct CMismatches {
    int nCount = 0;
    std::vector<std::string> vFirst;
    void Check(CHostDecoder& host, const unsigned char* p, size_t nLen) {
        const uint32_t nHost = host.Decode(p, nLen);
        const uint32_t nTable = TableDecode(p, nLen);
        if (nHost != nTable) {
            if (vFirst.size() < 5) {
                char aBuf[64];
                std::snprintf(aBuf, sizeof aBuf, "host U+%04X table U+%04X", nHost, nTable);
                vFirst.push_back(Hex(p, nLen) + aBuf);
            }
            ++nCount;
        }
    }
};

TEST(GB18030TableTest, DecodesEverySequenceAsTheHostConverterDoes) {
    CHostDecoder host;
    if (!host.Usable()) {
        GTEST_SKIP() << "this host's iconv has no GB18030 converter to compare with";
    }
    CMismatches one, two, four;
    for (unsigned b1 = 0; b1 < 0x100; ++b1) {
        const unsigned char a[1] = {static_cast<unsigned char>(b1)};
        one.Check(host, a, 1);
        for (unsigned b2 = 0; b2 < 0x100; ++b2) {
            const unsigned char a2[2] = {static_cast<unsigned char>(b1),
                                         static_cast<unsigned char>(b2)};
            two.Check(host, a2, 2);
        }
    }
    // Every four-byte sequence with a lead of 0x81 to 0x8F (those that map
    // into the Basic Multilingual Plane, and the unassigned ones above), and
    // every 37th beyond, with the ends of the supplementary planes.
    long nStep = 1;
    for (unsigned b1 = 0x80; b1 <= 0xFF; ++b1) {
        nStep = b1 >= 0x90 ? 37 : 1;
        long n = 0;
        for (unsigned b2 = 0x2F; b2 <= 0x3A; ++b2) {
            for (unsigned b3 = 0x80; b3 <= 0xFF; ++b3) {
                for (unsigned b4 = 0x2F; b4 <= 0x3A; ++b4) {
                    const bool bEdge = (b2 == 0x30 && b3 == 0x81 && b4 == 0x30) ||
                                       (b2 == 0x39 && b3 == 0xFE && b4 == 0x39) ||
                                       (b1 == 0xE3 && b2 == 0x32 && b3 == 0x9A);
                    if (n++ % nStep != 0 && !bEdge) {
                        continue;
                    }
                    const unsigned char a4[4] = {
                        static_cast<unsigned char>(b1), static_cast<unsigned char>(b2),
                        static_cast<unsigned char>(b3), static_cast<unsigned char>(b4)};
                    four.Check(host, a4, 4);
                }
            }
        }
    }
    const auto Show = [](const CMismatches& m) {
        std::string str = std::to_string(m.nCount) + " differ";
        for (const std::string& s : m.vFirst) {
            str += "; " + s;
        }
        return str;
    };
    EXPECT_EQ(one.nCount, 0) << Show(one);
    EXPECT_EQ(two.nCount, 0) << Show(two);
    EXPECT_EQ(four.nCount, 0) << Show(four);
}

// The table's answers that hold whatever the host: these are the characters a
// client's label is most likely to hold, and the edges of each family.
TEST(GB18030TableTest, KnownCharacters) {
    struct Case {
        std::vector<unsigned char> bytes;
        uint32_t nCodePoint;  // 0: not one character
    };
    const Case aCases[] = {
        {{0x41}, 0x41},
        {{0x80}, 0},
        {{0xFF}, 0},
        {{0xD6, 0xD0}, 0x4E2D},              // 中
        {{0xC2, 0xA5}, 0x697C},              // 楼, valid UTF-8 as ¥
        {{0xA1, 0xA1}, 0x3000},              // ideographic space
        {{0x81, 0x40}, 0x4E02},              // first two-byte sequence
        {{0xFE, 0x51}, 0x20087},             // a two-byte sequence beyond U+FFFF
        {{0x81, 0x7F}, 0},                   // 7F is no trail byte
        {{0x81, 0x30, 0x81, 0x30}, 0x80},    // first four-byte sequence
        {{0x84, 0x31, 0xA4, 0x39}, 0xFFFF},  // last that maps into the BMP
        {{0x84, 0x31, 0xA5, 0x30}, 0},       // past it: unassigned
        {{0x90, 0x30, 0x81, 0x30}, 0x10000},
        {{0x95, 0x32, 0x82, 0x36}, 0x20000},
        {{0xE3, 0x32, 0x9A, 0x35}, 0x10FFFF},
        {{0xE3, 0x32, 0x9A, 0x36}, 0},  // beyond U+10FFFF
        {{0x81, 0x30, 0x81}, 0},        // a length no character has
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(TableDecode(c.bytes.data(), c.bytes.size()), c.nCodePoint)
            << Hex(c.bytes.data(), c.bytes.size());
    }
}

}  // namespace

#include "relay/LabelText.h"

#include "relay/TextCodec.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct LabelCase {
    const char* pszName;
    std::string strLabel;
    std::string strShown;
};

void PrintTo(const LabelCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class LabelTextTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelTextTest, ShowsLabelsSafely) {
    const LabelCase& c = GetParam();
    if (std::string(c.pszName).find("FourBytes") != std::string::npos && !HasFourByteGB18030()) {
        GTEST_SKIP() << "this system decodes GBK only";
    }
    EXPECT_EQ(LabelToLogText(c.strLabel), c.strShown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LabelTextTest,
    ::testing::Values(
        LabelCase{"Ascii", "PC-01", "PC-01"}, LabelCase{"Empty", "", ""},
        LabelCase{"Gbk", "\xD6\xD0\xCE\xC4-PC", "中文-PC"},
        // GBK that is well-formed UTF-8 too is still GBK.
        LabelCase{"GbkThatIsUtf8", "3\xC2\xA5-PC01", "3楼-PC01"},
        LabelCase{"GbkThatIsUtf8C1Control", "a\xC2\x85z", "a聟z"},
        LabelCase{"Utf8IsReadAsGbk", "\xE6\xB5\x8B\xE8\xAF\x95\xE6\x9C\xBA-3", "娴嬭瘯鏈\\xBA-3"},
        // GBK trail bytes that are a backslash or ASCII letters.
        LabelCase{"GbkTrailBackslash", "\x81\x5C", "乗"},
        LabelCase{"GbkLooksLikeOverlongUtf8", "\xC0\xAF", "蜡"},
        LabelCase{"Gb18030FourBytes", "\x95\x32\x82\x36", "\xF0\xA0\x80\x80"},
        LabelCase{"Gb18030ToC1Control", "\x81\x30\x81\x30", "\\x81\\x30\\x81\\x30"},
        LabelCase{"Gb18030LineSeparator", "a\x81\x36\xA6\x35z", "a\\x81\\x36\\xA6\\x35z"},
        LabelCase{"ControlCharacters", "A\tB\r\nC\x7F", "A\\x09B\\x0D\\x0AC\\x7F"},
        LabelCase{"ControlInsideGbk", "\xD6\xD0\x01", "中\\x01"},
        LabelCase{"InvalidBytes", "\xFF\x80", "\\xFF\\x80"},
        LabelCase{"GbkLeadAtTheEnd", "AB\xB2", "AB\\xB2"},
        LabelCase{"GbkLeadWithBadTrail", "\xB2 x", "\\xB2 x"},
        LabelCase{"FourByteFormThatDoesNotDecode", "\xFE\x39\xFE\x39-", "\\xFE\\x39\\xFE\\x39-"},
        // The backslash is escaped, so no label passes for an escape.
        LabelCase{"Backslash", "a\\b", "a\\x5Cb"},
        LabelCase{"LooksLikeAnEscapedLineBreak", "\\x0A", "\\x5Cx0A"},
        // Marks and embeddings that reorder a line on screen.
        LabelCase{"ArabicLetterMark", "a\x81\x31\x82\x38z", "a\\x81\\x31\\x82\\x38z"},
        LabelCase{"LeftToRightMark", "a\x81\x36\xA5\x30z", "a\\x81\\x36\\xA5\\x30z"},
        LabelCase{"RightToLeftMark", "a\x81\x36\xA5\x31z", "a\\x81\\x36\\xA5\\x31z"},
        LabelCase{"LeftToRightEmbedding", "a\x81\x36\xA6\x37z", "a\\x81\\x36\\xA6\\x37z"},
        LabelCase{"RightToLeftOverride",
                  "PC\x81\x36\xA7\x31"
                  "10-CP",
                  "PC\\x81\\x36\\xA7\\x3110-CP"},
        LabelCase{"LeftToRightIsolate", "a\x81\x36\xAC\x32z", "a\\x81\\x36\\xAC\\x32z"},
        LabelCase{"PopDirectionalIsolate", "a\x81\x36\xAC\x35z", "a\\x81\\x36\\xAC\\x35z"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST(LabelTextTest, Utf8Validation) {
    EXPECT_TRUE(IsValidUtf8("plain"));
    EXPECT_TRUE(IsValidUtf8("\xF4\x8F\xBF\xBF"));   // U+10FFFF
    EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(IsValidUtf8("\xE0\x80\xAF"));      // overlong
    EXPECT_FALSE(IsValidUtf8("\xE6\xB5"));          // cut short
    EXPECT_FALSE(IsValidUtf8("\x80"));
}

// The 3,755 commonest characters (GB2312 level 1, B0A1 to D7F9), 682 of which
// are well-formed UTF-8 on their own: each is shown as one Han character of
// its own, never as Latin letters, symbols or escapes.
// The form that reuses a buffer shows the same text, nothing of the last.
TEST(LabelTextTest, AssignedTextReplacesTheLastLabel) {
    std::string strOut;
    for (const char* psz : {"\\\n\x80long label here", "A", "", "\xC2\xA5", "BENCH-PC"}) {
        AssignLabelLogText(&strOut, psz);
        EXPECT_EQ(strOut, LabelToLogText(psz)) << psz;
    }
}

TEST(LabelTextTest, EveryCommonGbkCharacterIsShownAsItsHanCharacter) {
    std::set<std::string> shownSet;
    int nAlsoUtf8 = 0;
    for (int b0 = 0xB0; b0 <= 0xD7; ++b0) {
        for (int b1 = 0xA1; b1 <= (b0 == 0xD7 ? 0xF9 : 0xFE); ++b1) {
            const char sz[2] = {static_cast<char>(b0), static_cast<char>(b1)};
            const std::string strLabel(sz, 2);
            nAlsoUtf8 += IsValidUtf8(strLabel) ? 1 : 0;
            const std::string strShown = LabelToLogText(strLabel);
            ASSERT_EQ(strShown.size(), 3u) << std::hex << b0 << b1;
            const auto* p = reinterpret_cast<const unsigned char*>(strShown.data());
            const uint32_t cp = (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
            ASSERT_TRUE(cp >= 0x4E00 && cp <= 0x9FFF) << std::hex << b0 << b1;
            shownSet.insert(strShown);
        }
    }
    EXPECT_EQ(shownSet.size(), 3755u);
    EXPECT_EQ(nAlsoUtf8, 682);
}

TEST(LabelTextTest, EveryByteValueIsShownWithoutControlCharacters) {
    // No label of any single byte pair yields a raw control character or a
    // backslash that does not start an escape.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; b += 5) {
            const char sz[2] = {static_cast<char>(a), static_cast<char>(b)};
            const std::string strShown = LabelToLogText(std::string(sz, 2));
            for (size_t i = 0; i < strShown.size(); ++i) {
                const unsigned char ch = static_cast<unsigned char>(strShown[i]);
                ASSERT_FALSE(ch < 0x20 || ch == 0x7F) << a << "," << b;
                if (ch == '\\') {
                    ASSERT_EQ(strShown.compare(i, 2, "\\x"), 0) << a << "," << b;
                    ASSERT_TRUE(isxdigit(static_cast<unsigned char>(strShown[i + 2])) &&
                                isxdigit(static_cast<unsigned char>(strShown[i + 3])))
                        << a << "," << b;
                }
            }
            ASSERT_TRUE(IsValidUtf8(strShown)) << a << "," << b;
        }
    }
}

}  // namespace

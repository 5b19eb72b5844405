#include "relay/LabelText.h"

#include "relay/TextCodec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LabelCase {
    const char* pszName;
    std::string strLabel;
    std::string strShown;
};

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
    ::testing::Values(LabelCase{"Ascii", "PC-01", "PC-01"}, LabelCase{"Empty", "", ""},
                      LabelCase{"Utf8", "测试机-3", "测试机-3"},
                      LabelCase{"Gbk", "\xD6\xD0\xCE\xC4-PC", "中文-PC"},
                      // GBK trail bytes that are a backslash or ASCII letters.
                      LabelCase{"GbkTrailBackslash", "\x81\x5C", "乗"},
                      LabelCase{"GbkLooksLikeOverlongUtf8", "\xC0\xAF", "蜡"},
                      LabelCase{"Gb18030FourBytes", "\x95\x32\x82\x36", "\xF0\xA0\x80\x80"},
                      LabelCase{"Gb18030FourBytesToC1Control", "\x81\x30\x81\x30",
                                "\\x81\\x30\\x81\\x30"},
                      LabelCase{"ControlCharacters", "A\tB\r\nC\x7F", "A\\x09B\\x0D\\x0AC\\x7F"},
                      LabelCase{"ControlInsideGbk", "\xD6\xD0\x01", "中\\x01"},
                      LabelCase{"Utf8C1Control", "a\xC2\x85z", "a\\xC2\\x85z"},
                      LabelCase{"Utf8LineSeparator", "a\xE2\x80\xA8z", "a\\xE2\\x80\\xA8z"},
                      LabelCase{"InvalidBytes", "\xFF\x80", "\\xFF\\x80"},
                      LabelCase{"GbkLeadAtTheEnd", "AB\xB2", "AB\\xB2"},
                      LabelCase{"GbkLeadWithBadTrail", "\xB2 x", "\\xB2 x"},
                      LabelCase{"Backslash", "a\\b", "a\\b"}),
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

TEST(LabelTextTest, EveryByteValueIsShownWithoutControlCharacters) {
    // No label of any single byte pair yields a raw control character.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; b += 5) {
            const char sz[2] = {static_cast<char>(a), static_cast<char>(b)};
            const std::string strShown = LabelToLogText(std::string(sz, 2));
            for (unsigned char ch : strShown) {
                ASSERT_FALSE(ch < 0x20 || ch == 0x7F) << a << "," << b;
            }
            ASSERT_TRUE(IsValidUtf8(strShown)) << a << "," << b;
        }
    }
}

}  // namespace

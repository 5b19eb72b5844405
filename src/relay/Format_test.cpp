/*
 * Exercises both paths of AssignFormatTextV, the one-pass small buffer and the second pass into
 * the string itself, through FormatText and through AssignFormatText on a string that is used
 * again and again.
 */
#include "relay/Format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FormatTest, FormatsWithoutALengthLimit) {
    const std::string strLong(100000, 'x');
    const std::string strResult = FormatText("<%s|%d>", strLong.c_str(), -7);
    EXPECT_EQ(strResult, "<" + strLong + "|-7>");
}

TEST(FormatTest, ResultsAroundTheShortBufferAreWhole) {
    // The small buffer holds 255 characters and the terminator. With "%s", 255 still fits and 256
    // needs the second pass; with the brackets, 254 already makes 256.
    for (size_t n : {254u, 255u, 256u, 257u, 1000u}) {
        const std::string strArg(n, 'a');
        EXPECT_EQ(FormatText("%s", strArg.c_str()), strArg) << n;
        EXPECT_EQ(FormatText("[%s]", strArg.c_str()), "[" + strArg + "]") << n;
    }
}

// A reused buffer holds exactly the new text, whatever it held before:
// longer, shorter, past the short buffer or empty.
TEST(FormatTest, AssignedTextReplacesWhatTheBufferHeld) {
    std::string strOut;
    for (size_t n : {300u, 3u, 0u, 1000u, 255u, 5u}) {
        const std::string strArg(n, 'b');
        AssignFormatText(&strOut, "[%s]", strArg.c_str());
        EXPECT_EQ(strOut, "[" + strArg + "]") << n;
        AssignFormatText(&strOut, "%s", "");
        EXPECT_EQ(strOut, "") << n;
        // Leaves n characters behind for the next size to replace: "[bbb]" is written over 300 of
        // them.
        AssignFormatText(&strOut, "%s", strArg.c_str());
    }
}

TEST(FormatTest, PercentSignsInArgumentsStayText) {
    EXPECT_EQ(FormatText("[%s]", "100% %s %d %n"), "[100% %s %d %n]");
    EXPECT_EQ(FormatText("%s", ""), "");
    EXPECT_EQ(FormatText("客户包: %d , 服务包: %d", 3, 2147483647),
              "客户包: 3 , 服务包: 2147483647");
}

}  // namespace

/*
 * Checks InfoOptionText against a fixed program record: the exact text for the two options, then a
 * refusal that leaves the output alone for near misses.
 */
#include "console/InfoOptions.h"

#include <gtest/gtest.h>

namespace {

constexpr char kHelp[] = "Usage: lanvoyd [OPTION]...\n\n  --help  display this help\n";
const CProgramInfo kInfo{"lanvoyd", "6.1.2.8", kHelp};

TEST(InfoOptionsTest, HelpAndVersionTexts) {
    std::string strText;
    ASSERT_TRUE(InfoOptionText("--help", kInfo, &strText));
    EXPECT_EQ(strText, kHelp);
    ASSERT_TRUE(InfoOptionText("--version", kInfo, &strText));
    EXPECT_EQ(strText, "lanvoyd 6.1.2.8\n");
}

// Only the whole argument is one of the two; the rest is the program's.
TEST(InfoOptionsTest, OtherArgumentsAreLeftToTheProgram) {
    for (const char* pszArg : {"", "-h", "--he", "--helpx", "--help=x", "help", "-help",
                               "--Version", "--version ", "--config", "--server=198.19.0.10"}) {
        // A value no branch would produce, so that a write before the refusal, even of an empty
        // string, shows.
        std::string strText = "untouched";
        EXPECT_FALSE(InfoOptionText(pszArg, kInfo, &strText)) << pszArg;
        EXPECT_EQ(strText, "untouched") << pszArg;
    }
}

}  // namespace

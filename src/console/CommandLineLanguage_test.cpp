#include "console/CommandLineLanguage.h"

#include <gtest/gtest.h>

#include "console/CommandLineTexts.h"

namespace {

TEST(CommandLineLanguageTest, KeepsOnlyATranslationWithTheSameConversions) {
    struct CCase {
        const char* pszText;
        const char* pszTranslation;
        bool bKept;
    };
    const CCase aCases[] = {
        {"option '%s' requires an argument", "选项 '%s' 需要一个参数", true},
        {"invalid metrics address '%s': %s", "无效的指标地址 '%s': %s", true},
        {"no conversions", "没有", true},
        {"100%% sure, %s", "%s, 百分之百 (100%%)", true},
        {"%ProgramData%\\Lanvoy", "在 %ProgramData%\\Lanvoy", true},
        {"%lld of %s", "%lld / %s", true},
        // A conversion lost, added, changed or moved.
        {"option '%s' requires an argument", "选项需要一个参数", false},
        {"option '%s'", "选项 '%s' '%s'", false},
        {"option '%s'", "选项 '%n'", false},
        {"%s at %d", "%d: %s", false},
        {"%lld lines", "%d 行", false},
        {"at 100%%", "在 100%", false},
    };
    for (const CCase& c : aCases) {
        EXPECT_STREQ(KeepConversions(c.pszText, c.pszTranslation),
                     c.bKept ? c.pszTranslation : c.pszText)
            << c.pszText << " / " << c.pszTranslation;
    }
    EXPECT_STREQ(KeepConversions(CLI_TRY_HELP, nullptr), CLI_TRY_HELP);
}

// A program that never chose a language (these tests) gets the English text.
TEST(CommandLineLanguageTest, EnglishWithoutAChoice) {
    EXPECT_STREQ(CommandLineText(CLI_TRY_HELP), CLI_TRY_HELP);
}

}  // namespace

/*
 * Checks the INI reader and writer against tables of whole texts, then against bytes that are no
 * INI text at all. The writer's results are compared byte for byte and also read back through
 * IniGetValue, so the two functions must agree on what a key line is.
 */
#include "settings/IniText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(IniTextTest, GetValue) {
    const struct {
        const char* pszText;
        const char* pszValue;  // null: the key is missing
    } kCases[] = {
        {"[Config]\nSiteServerIP=1.2.3.4\n", "1.2.3.4"},
        {"[config]\r\n  siteserverip =  1.2.3.4  \r\n", "1.2.3.4"},
        {"[ Config ]\nSiteServerIP=\"1.2.3.4\"\n", "1.2.3.4"},
        {"\xEF\xBB\xBF[Config]\nSiteServerIP=1.2.3.4", "1.2.3.4"},
        {"[Other]\nSiteServerIP=9.9.9.9\n[Config]\nSiteServerIP=1.2.3.4\n", "1.2.3.4"},
        {"[Config]\nSiteServerIP=1.2.3.4\nSiteServerIP=5.6.7.8\n", "1.2.3.4"},
        {"[Config]\nSiteServerIP=1.2.3.4\n[Config]\nSiteServerIP=5.6.7.8\n", "1.2.3.4"},
        {"[Config]\nSiteServerIP=\n", ""},
        {"[Config]\n;SiteServerIP=1.2.3.4\n", nullptr},
        {"[Config]\nOther=1\n", nullptr},
        {"SiteServerIP=1.2.3.4\n", nullptr},
        {"[Config]\nSiteServerIP=not an address at all\n", "not an address at all"},
        {"[Config]\rSiteServerIP=1.2.3.4\r", "1.2.3.4"},
        {"", nullptr},
        {"[Config", nullptr},
        {"\0\0\0[Config]\nSiteServerIP=1.2.3.4", nullptr},
    };
    for (const auto& c : kCases) {
        bool bFound = false;
        // A missing key is expected to read as empty text, just like a key with an empty value.
        // The flag checked next tells the two apart: "SiteServerIP=" must give "" and true.
        EXPECT_EQ(IniGetValue(c.pszText, "Config", "SiteServerIP", &bFound),
                  c.pszValue ? c.pszValue : "")
            << c.pszText;
        EXPECT_EQ(bFound, c.pszValue != nullptr) << c.pszText;
    }
}

TEST(IniTextTest, SetValueChangesOnlyWhatItMust) {
    const struct {
        const char* pszName;
        std::string strBefore;
        std::string strAfter;
    } kCases[] = {
        {"new file", "", "[Config]\nSiteServerIP=1.2.3.4\n"},
        {"replace, everything else kept",
         "; settings\r\n[Other]\r\nfoo = bar ; not a comment\r\n\r\n[Config]\r\n  SiteServerIP = "
         "9.9.9.9 \r\nKeep=1\r\n; tail comment\r\n",
         "; settings\r\n[Other]\r\nfoo = bar ; not a comment\r\n\r\n[Config]\r\n  "
         "SiteServerIP=1.2.3.4\r\nKeep=1\r\n; tail comment\r\n"},
        {"new key after the section's last key", "[Config]\nA=1\n\n; about Other\n[Other]\nB=2\n",
         "[Config]\nA=1\nSiteServerIP=1.2.3.4\n\n; about Other\n[Other]\nB=2\n"},
        {"new key in an empty last section without line end", "[Config]",
         "[Config]\nSiteServerIP=1.2.3.4\n"},
        {"new section, CRLF kept", "[Other]\r\nB=2",
         "[Other]\r\nB=2\r\n[Config]\r\nSiteServerIP=1.2.3.4\r\n"},
        {"byte order mark kept", "\xEF\xBB\xBF[Config]\nSiteServerIP=9.9.9.9\n",
         "\xEF\xBB\xBF[Config]\nSiteServerIP=1.2.3.4\n"},
        {"last line without ending", "[Config]\nSiteServerIP=9.9.9.9",
         "[Config]\nSiteServerIP=1.2.3.4"},
    };
    for (const auto& c : kCases) {
        // The fallback ending is "\n" in each case, so the CR LF expected in the new section can
        // only come from the text itself.
        const std::string strAfter =
            IniSetValue(c.strBefore, "Config", "SiteServerIP", "1.2.3.4", "\n");
        EXPECT_EQ(strAfter, c.strAfter) << c.pszName;
        EXPECT_EQ(IniGetValue(strAfter, "Config", "SiteServerIP"), "1.2.3.4") << c.pszName;
    }
}

TEST(IniTextTest, BinaryTextNeverBreaksTheReaderOrTheWriter) {
    std::string strJunk;
    for (int i = 0; i < 5000; ++i) {
        // 7919 is 239 modulo 256, an odd step, so each run of 256 bytes holds every byte value
        // once, line breaks, brackets and '=' among them. The largest product, 4999 * 7919, still
        // fits a 32-bit int.
        strJunk.push_back(static_cast<char>((i * 7919) & 0xFF));
    }
    (void)IniGetValue(strJunk, "Config", "SiteServerIP");
    const std::string strAfter = IniSetValue(strJunk, "Config", "SiteServerIP", "1.2.3.4", "\n");
    // In this sequence '[' is always followed by 'J', so no Config section can turn up by chance
    // and the writer must append. The junk therefore has to survive as an unchanged prefix.
    EXPECT_EQ(strAfter.substr(0, strJunk.size()), strJunk);
    // The junk ends in a tab, so the new header is found only if the writer first ended that line.
    EXPECT_EQ(IniGetValue(strAfter, "Config", "SiteServerIP"), "1.2.3.4");
}

}  // namespace

#include "console/MessageCatalog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/CommandLineTexts.h"

namespace {

// The catalogue that the build compiled from po/zh_CN.po.
std::string ReadCatalogue() {
    std::ifstream file(LANVOY_TEST_CATALOGUE, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void PutWord(std::string* pData, size_t nOffset, uint32_t nValue) {
    for (int i = 0; i < 4; ++i) {
        (*pData)[nOffset + i] = static_cast<char>(nValue >> (8 * i) & 0xff);
    }
}

uint32_t GetWord(const std::string& strData, size_t nOffset) {
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i) {
        n = n << 8 | static_cast<unsigned char>(strData[nOffset + i]);
    }
    return n;
}

TEST(MessageCatalogTest, FindsTheTranslationsOfTheBuildsCatalogue) {
    const std::string strData = ReadCatalogue();
    ASSERT_FALSE(strData.empty()) << LANVOY_TEST_CATALOGUE;
    const CMessageCatalog catalogue(strData.data(), strData.size());
    ASSERT_TRUE(catalogue.IsValid());
    const char* pszText = catalogue.Find(CLI_TRY_HELP);
    ASSERT_NE(pszText, nullptr);
    EXPECT_STREQ(pszText, "请用 '%s --help' 查看更多信息。");
    // Every text of the programs, the first and last in order included.
    for (const char* pszOriginal :
         {CLI_TRY_HELP, CLI_LANVOYD_HELP, CLI_LANVOY_HELP, CLI_LANVOY_EXE_HELP, CLI_SERVICE_USAGE,
          CLI_INVALID_SERVER, CLI_SERVER_ONLY_WITH_INSTALL, CLI_METRICS_NO_PORT}) {
        EXPECT_NE(catalogue.Find(pszOriginal), nullptr) << pszOriginal;
    }
    EXPECT_EQ(catalogue.Find("no such text"), nullptr);
    EXPECT_EQ(catalogue.Find("Try '%s --help' for more information"), nullptr);
    // The header entry is no text.
    EXPECT_EQ(catalogue.Find(""), nullptr);
}

// The same catalogue written on a big-endian machine.
TEST(MessageCatalogTest, ReadsEitherByteOrder) {
    std::string strData = ReadCatalogue();
    ASSERT_GE(strData.size(), 28u);
    const uint32_t nCount = GetWord(strData, 8);
    const uint32_t nOriginals = GetWord(strData, 12);
    const uint32_t nTranslations = GetWord(strData, 16);
    auto swap = [&strData](size_t nOffset) {
        std::swap(strData[nOffset], strData[nOffset + 3]);
        std::swap(strData[nOffset + 1], strData[nOffset + 2]);
    };
    for (size_t nOffset = 0; nOffset < 28; nOffset += 4) {
        swap(nOffset);
    }
    for (uint32_t i = 0; i < nCount * 2; ++i) {
        swap(nOriginals + 4 * i);
        swap(nTranslations + 4 * i);
    }
    const CMessageCatalog catalogue(strData.data(), strData.size());
    ASSERT_TRUE(catalogue.IsValid());
    EXPECT_STREQ(catalogue.Find(CLI_TRY_HELP), "请用 '%s --help' 查看更多信息。");
}

// A damaged catalogue holds nothing, and nothing is read past its end.
TEST(MessageCatalogTest, RefusesADamagedCatalogue) {
    const std::string strGood = ReadCatalogue();
    ASSERT_GE(strGood.size(), 28u);
    const uint32_t nOriginals = GetWord(strGood, 12);
    const uint32_t nTranslations = GetWord(strGood, 16);
    const uint32_t nLastTranslation = nTranslations + (GetWord(strGood, 8) - 1) * 8;
    struct CDamage {
        const char* pszWhat;
        std::string strData;
    };
    std::vector<CDamage> vCases;
    vCases.push_back({"empty", ""});
    vCases.push_back({"a header cut short", strGood.substr(0, 27)});
    vCases.push_back({"cut before the last string's end", strGood.substr(0, strGood.size() - 2)});
    std::string s = strGood;
    s[0] = 'x';
    vCases.push_back({"no magic", s});
    s = strGood;
    PutWord(&s, 4, 0x10000);
    vCases.push_back({"an unknown major revision", s});
    s = strGood;
    PutWord(&s, 8, 0x20000000);
    vCases.push_back({"more entries than the data holds", s});
    s = strGood;
    PutWord(&s, 16, static_cast<uint32_t>(strGood.size()));
    vCases.push_back({"the translations' table past the end", s});
    s = strGood;
    PutWord(&s, nLastTranslation + 4, 0xfffffff0);
    vCases.push_back({"a string's offset past the end", s});
    s = strGood;
    PutWord(&s, nLastTranslation, GetWord(strGood, nLastTranslation) + 1);
    vCases.push_back({"a string without its NUL", s});
    s = strGood;
    // The second and third originals swapped: out of order.
    for (size_t i = 0; i < 8; ++i) {
        std::swap(s[nOriginals + 8 + i], s[nOriginals + 16 + i]);
    }
    vCases.push_back({"originals out of order", s});
    for (const CDamage& c : vCases) {
        const CMessageCatalog catalogue(c.strData.data(), c.strData.size());
        EXPECT_FALSE(catalogue.IsValid()) << c.pszWhat;
        EXPECT_EQ(catalogue.Find(CLI_TRY_HELP), nullptr) << c.pszWhat;
    }
    EXPECT_FALSE(CMessageCatalog(nullptr, 100).IsValid());
}

}  // namespace

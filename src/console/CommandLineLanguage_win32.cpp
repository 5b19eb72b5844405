#include "console/CommandLineLanguage.h"

#include <windows.h>

#include "console/MessageCatalog.h"

namespace {

// The program's compiled zh_CN catalogue (its resource script names it):
// RCDATA, in the language of the program's other resources.
constexpr wchar_t kCatalogueResource[] = L"LANVOY_CATALOGUE_ZH_CN";

const CMessageCatalog* g_pCatalogue = nullptr;

// Simplified Chinese, the language of the catalogue and of the program's
// own texts (zh-CN, zh-SG).
bool IsSimplifiedChinese(LANGID nLanguage) {
    return PRIMARYLANGID(nLanguage) == LANG_CHINESE &&
           (SUBLANGID(nLanguage) == SUBLANG_CHINESE_SIMPLIFIED ||
            SUBLANGID(nLanguage) == SUBLANG_CHINESE_SINGAPORE);
}

}  // namespace

void InitCommandLineLanguage(const char* /*pszDomain*/) {
    if (!IsSimplifiedChinese(GetUserDefaultUILanguage())) {
        return;
    }
    const HMODULE hModule = GetModuleHandleW(nullptr);
    const HRSRC hInfo = FindResourceW(hModule, kCatalogueResource, RT_RCDATA);
    if (hInfo == nullptr) {
        return;
    }
    const HGLOBAL hData = LoadResource(hModule, hInfo);
    const void* pData = hData != nullptr ? LockResource(hData) : nullptr;
    if (pData == nullptr) {
        return;
    }
    // A resource stays mapped while the program runs; the catalogue lives
    // as long.
    static const CMessageCatalog catalogue(pData, SizeofResource(hModule, hInfo));
    g_pCatalogue = &catalogue;
}

const char* CommandLineText(const char* pszText) {
    if (g_pCatalogue == nullptr) {
        return pszText;
    }
    return KeepConversions(pszText, g_pCatalogue->Find(pszText));
}

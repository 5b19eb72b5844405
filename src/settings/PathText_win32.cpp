#include "settings/PathText.h"

#include "settings/PathText_win32.h"

#include <windows.h>

CPathRules PlatformPathRules() {
    // The system takes '/' for '\' in a path; the paths are UTF-8 (see
    // PathText_win32.h), where no byte of a character is a separator.
    return CPathRules{"\\/", NoLeadBytes};
}

std::wstring WidePath(const std::string& strPath) {
    if (strPath.empty()) {
        return std::wstring();
    }
    const int nSize = static_cast<int>(strPath.size());
    const int nWide = MultiByteToWideChar(CP_UTF8, 0, strPath.data(), nSize, nullptr, 0);
    std::wstring strWide(static_cast<size_t>(nWide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, strPath.data(), nSize, strWide.data(), nWide);
    return strWide;
}

std::string Utf8Path(const wchar_t* pWide, size_t nLen) {
    if (nLen == 0) {
        return std::string();
    }
    const int nSize = static_cast<int>(nLen);
    const int nUtf8 = WideCharToMultiByte(CP_UTF8, 0, pWide, nSize, nullptr, 0, nullptr, nullptr);
    std::string strUtf8(static_cast<size_t>(nUtf8), '\0');
    WideCharToMultiByte(CP_UTF8, 0, pWide, nSize, strUtf8.data(), nUtf8, nullptr, nullptr);
    return strUtf8;
}

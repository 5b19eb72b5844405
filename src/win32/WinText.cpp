/*
 * Converts between UTF-8 and UTF-16 through the system's converters, each direction calling twice:
 * first to measure, then to fill a string of that size.
 */
#include "win32/WinText.h"

#include <windows.h>

std::wstring Widen(const std::string& str) {
    // The converter rejects a length of 0 as an error.
    if (str.empty()) {
        return std::wstring();
    }
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, str.data(), static_cast<int>(str.size()), nullptr, 0);
    std::wstring strWide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, str.data(), static_cast<int>(str.size()), strWide.data(), n);
    return strWide;
}

std::string Narrow(const std::wstring& str) {
    if (str.empty()) {
        return std::string();
    }
    // With an explicit length no terminator is counted: L"é", one unit, gives 2.
    const int n = WideCharToMultiByte(CP_UTF8, 0, str.data(), static_cast<int>(str.size()), nullptr,
                                      0, nullptr, nullptr);
    std::string strNarrow(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, str.data(), static_cast<int>(str.size()), strNarrow.data(), n,
                        nullptr, nullptr);
    return strNarrow;
}

#include "settings/ModulePath.h"

#include <windows.h>

#include <vector>

bool GetExecutablePath(std::string* pPath) {
    // GetModuleFileNameA cuts a path that does not fit: grow until it does.
    std::vector<char> vBuf(1024);
    while (vBuf.size() <= 32768) {
        const DWORD n = GetModuleFileNameA(nullptr, vBuf.data(), static_cast<DWORD>(vBuf.size()));
        if (n == 0) {
            return false;
        }
        if (n < vBuf.size()) {
            pPath->assign(vBuf.data(), n);
            return true;
        }
        vBuf.resize(vBuf.size() * 2);
    }
    return false;
}

std::string PathForLog(const std::string& strPath) {
    if (strPath.empty()) {
        return strPath;
    }
    const int nSize = static_cast<int>(strPath.size());
    const int nWide = MultiByteToWideChar(CP_ACP, 0, strPath.data(), nSize, nullptr, 0);
    std::wstring strWide(static_cast<size_t>(nWide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, strPath.data(), nSize, strWide.data(), nWide);
    const int nUtf8 =
        WideCharToMultiByte(CP_UTF8, 0, strWide.data(), nWide, nullptr, 0, nullptr, nullptr);
    std::string strUtf8(static_cast<size_t>(nUtf8), '\0');
    WideCharToMultiByte(CP_UTF8, 0, strWide.data(), nWide, strUtf8.data(), nUtf8, nullptr, nullptr);
    return strUtf8;
}

#include "settings/ModulePath.h"

#include "settings/PathText_win32.h"

#include <windows.h>

#include <vector>

bool GetExecutablePath(std::string* pPath) {
    // GetModuleFileNameW cuts a path that does not fit: grow until it does.
    std::vector<wchar_t> vBuf(1024);
    while (vBuf.size() <= 32768) {
        const DWORD n = GetModuleFileNameW(nullptr, vBuf.data(), static_cast<DWORD>(vBuf.size()));
        if (n == 0) {
            return false;
        }
        if (n < vBuf.size()) {
            *pPath = Utf8Path(vBuf.data(), n);
            return true;
        }
        vBuf.resize(vBuf.size() * 2);
    }
    return false;
}

std::string PathForLog(const std::string& strPath) {
    return strPath;  // already UTF-8
}

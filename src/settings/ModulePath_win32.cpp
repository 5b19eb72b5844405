#include "settings/ModulePath.h"

#include <windows.h>

#include <vector>

namespace {

bool IsAnsiLeadByte(unsigned char b) {
    return IsDBCSLeadByte(b) != FALSE;
}

}  // namespace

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

char PlatformPathSeparator() {
    return '\\';
}

LeadByteFn PlatformLeadByteTest() {
    return IsAnsiLeadByte;
}

/*
 * Reads the executable's path from the /proc/self/exe link and passes paths to the log unchanged.
 */
#include "settings/ModulePath.h"

#include <unistd.h>

#include <vector>

bool GetExecutablePath(std::string* pPath) {
    // readlink gives no hint of the length: grow until the result fits.
    std::vector<char> vBuf(1024);
    while (vBuf.size() <= (1u << 20)) {
        const ssize_t n = readlink("/proc/self/exe", vBuf.data(), vBuf.size());
        if (n < 0) {
            return false;
        }
        // readlink cuts silently and adds no terminator, so a result that fills the buffer may be
        // incomplete; only a shorter one is accepted.
        if (static_cast<size_t>(n) < vBuf.size()) {
            pPath->assign(vBuf.data(), static_cast<size_t>(n));
            return true;
        }
        vBuf.resize(vBuf.size() * 2);
    }
    return false;
}

std::string PathForLog(const std::string& strPath) {
    return strPath;
}

#include "settings/SettingsPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

std::string UserSettingsPath() {
    const char* pszConfig = std::getenv("XDG_CONFIG_HOME");
    std::string strBase;
    if (pszConfig != nullptr && pszConfig[0] == '/') {
        strBase = pszConfig;
    } else {
        const char* pszHome = std::getenv("HOME");
        if (pszHome == nullptr || pszHome[0] != '/') {
            return std::string();
        }
        strBase = std::string(pszHome) + "/.config";
    }
    return strBase + "/lanvoy/lanvoy.ini";
}

bool IsWritableDirectory(const std::string& strDir) {
    struct stat st;
    return stat(strDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           access(strDir.c_str(), W_OK | X_OK) == 0;
}

bool PathExists(const std::string& strPath) {
    struct stat st;
    return stat(strPath.c_str(), &st) == 0;
}

uint32_t CreateDirectories(const std::string& strDir) {
    if (strDir.empty() || IsWritableDirectory(strDir)) {
        return 0;
    }
    for (size_t nPos = 1; nPos <= strDir.size(); ++nPos) {
        if (nPos == strDir.size() || strDir[nPos] == '/') {
            const std::string strPart = strDir.substr(0, nPos);
            if (mkdir(strPart.c_str(), 0700) != 0 && errno != EEXIST) {
                return static_cast<uint32_t>(errno);
            }
        }
    }
    return 0;
}

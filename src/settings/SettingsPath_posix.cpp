#include "settings/SettingsPath.h"

#include "settings/OpenFolder_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

std::string UserSettingsPath() {
    const char* pszConfig = std::getenv("XDG_CONFIG_HOME");
    std::string strBase;
    // An unset, empty or relative value falls through to HOME, which must be absolute too.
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

bool IsSystemProgramDirectory(const std::string& strDir) {
    std::string strSlashed = strDir;
    if (strSlashed.empty() || strSlashed.back() != '/') {
        strSlashed.push_back('/');
    }
    for (const char* pszPrefix : {"/usr/", "/bin/", "/sbin/", "/opt/"}) {
        if (strSlashed.compare(0, std::strlen(pszPrefix), pszPrefix) == 0) {
            return true;
        }
    }
    return false;
}

bool IsInstalledProgramDirectory(const std::string& strDir) {
    if (IsSystemProgramDirectory(strDir)) {
        return true;
    }
    // Root may write anywhere, so writability says nothing for it; a
    // directory that is someone else's is not a portable copy of ours.
    struct stat st;
    return stat(strDir.c_str(), &st) != 0 || st.st_uid != geteuid();
}

bool PathExists(const std::string& strPath) {
    struct stat st;
    return stat(strPath.c_str(), &st) == 0;
}

uint32_t MakeDirectory(const std::string& strDir) {
    // Made relative to its parent, opened as the settings writer opens a
    // folder: a name swapped on the way cannot have it made elsewhere.
    CFd parent;
    std::string strName;
    if (const uint32_t nError = OpenFolderOf(strDir, &parent, &strName)) {
        return nError == EISDIR ? 0 : nError;  // "/", or a path ending in "." or ".."
    }
    if (mkdirat(parent.Get(), strName.c_str(), 0700) != 0 && errno != EEXIST) {
        return static_cast<uint32_t>(errno);
    }
    return 0;
}

#include "settings/SettingsPath.h"

#include "settings/ModulePath.h"

std::string ChooseSettingsPath(const std::string& strPortablePath, bool bPortableDirWritable,
                               bool bPortableFileExists, const std::string& strUserPath) {
    if (bPortableDirWritable || bPortableFileExists || strUserPath.empty()) {
        return strPortablePath;
    }
    return strUserPath;
}

std::string SettingsPathFor(const std::string& strPortablePath) {
    const size_t nSep =
        FindLastChar(strPortablePath, PlatformPathSeparator(), PlatformLeadByteTest());
    const std::string strDir =
        nSep == std::string::npos ? std::string(".") : strPortablePath.substr(0, nSep + 1);
    return ChooseSettingsPath(strPortablePath,
                              IsWritableDirectory(strDir) && !IsInstalledProgramDirectory(strDir),
                              PathExists(strPortablePath), UserSettingsPath());
}

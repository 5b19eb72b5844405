/*
 * Decides which settings file is used and makes the directories leading to one. SettingsPathFor
 * gathers the facts about the portable path and its folder, and ChooseSettingsPath weighs them
 * without touching the file system.
 */
#include "settings/SettingsPath.h"

#include "settings/FileIO.h"
#include "settings/PathText.h"

std::string ChooseSettingsPath(const std::string& strPortablePath, bool bPortableDirWritable,
                               bool bPortableFileExists, const std::string& strUserPath) {
    if (bPortableDirWritable || bPortableFileExists || strUserPath.empty()) {
        return strPortablePath;
    }
    return strUserPath;
}

std::string SettingsPathFor(const std::string& strPortablePath) {
    const std::string strDirPart = DirOf(strPortablePath, PlatformPathRules());
    const std::string strDir = strDirPart.empty() ? std::string(".") : strDirPart;
    // If either test fails, both flags below are false, and even an existing portable file loses
    // to a non-empty user path.
    const bool bTrusted = IsTrustedFolder(strDir) && CheckLinksOnPath(strPortablePath) == 0;
    return ChooseSettingsPath(
        strPortablePath,
        bTrusted && IsWritableDirectory(strDir) && !IsInstalledProgramDirectory(strDir),
        bTrusted && PathExists(strPortablePath), UserSettingsPath());
}

uint32_t CreateDirectories(const std::string& strDir) {
    if (strDir.empty() || IsWritableDirectory(strDir)) {
        return 0;
    }
    // The first error ends the walk; directories made before it stay.
    for (const std::string& strPart : DirectoryPrefixes(strDir, PlatformPathRules())) {
        if (const uint32_t nError = MakeDirectory(strPart)) {
            return nError;
        }
    }
    return 0;
}

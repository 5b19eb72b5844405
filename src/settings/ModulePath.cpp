/*
 * Derives the settings path by cutting the running executable's path at its last separator and
 * last dot. Each getter asks for that path afresh; when it cannot be had, the directory is empty
 * and the base name is the bare suffix, so GetIniPath(".ini") returns ".ini".
 */
#include "settings/ModulePath.h"

std::string ModuleBaseNameOf(std::string_view path, std::string_view suffix,
                             const CPathRules& rules) {
    std::string_view name = FileNameOf(path, rules);
    // Searching the name alone keeps a dot in a directory, as in /opt/a.b/lanvoy, from being taken
    // for the extension's.
    const size_t nDot = FindLastOf(name, ".", rules.fnIsLead);
    if (nDot != std::string_view::npos && nDot > 0) {
        name = name.substr(0, nDot);
    }
    std::string strResult(name);
    strResult.append(suffix);
    return strResult;
}

std::string GetModuleDir() {
    std::string strPath;
    if (!GetExecutablePath(&strPath)) {
        return std::string();
    }
    return DirOf(strPath, PlatformPathRules());
}

std::string GetModuleBaseName(const std::string& strSuffix) {
    std::string strPath;
    if (!GetExecutablePath(&strPath)) {
        return strSuffix;
    }
    return ModuleBaseNameOf(strPath, strSuffix, PlatformPathRules());
}

std::string GetIniPath(const std::string& strExt) {
    return GetModuleDir() + GetModuleBaseName(std::string()) + strExt;
}

#include "settings/ModulePath.h"

bool NoLeadBytes(unsigned char) {
    return false;
}

bool IsCodePage936LeadByte(unsigned char b) {
    return b >= 0x81 && b <= 0xFE;
}

size_t FindLastChar(std::string_view path, char ch, LeadByteFn fnIsLead) {
    size_t nFound = std::string_view::npos;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == ch) {
            nFound = i;
        } else if (fnIsLead(static_cast<unsigned char>(path[i])) && i + 1 < path.size()) {
            ++i;  // the trail byte belongs to this character
        }
    }
    return nFound;
}

std::string ModuleDirOf(std::string_view path, char sep, LeadByteFn fnIsLead) {
    const size_t nSep = FindLastChar(path, sep, fnIsLead);
    return nSep == std::string_view::npos ? std::string() : std::string(path.substr(0, nSep + 1));
}

std::string ModuleBaseNameOf(std::string_view path, std::string_view suffix, char sep,
                             LeadByteFn fnIsLead) {
    const size_t nSep = FindLastChar(path, sep, fnIsLead);
    std::string_view name = nSep == std::string_view::npos ? path : path.substr(nSep + 1);
    const size_t nDot = FindLastChar(name, '.', fnIsLead);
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
    return ModuleDirOf(strPath, PlatformPathSeparator(), PlatformLeadByteTest());
}

std::string GetModuleBaseName(const std::string& strSuffix) {
    std::string strPath;
    if (!GetExecutablePath(&strPath)) {
        return strSuffix;
    }
    return ModuleBaseNameOf(strPath, strSuffix, PlatformPathSeparator(), PlatformLeadByteTest());
}

std::string GetIniPath(const std::string& strExt) {
    return GetModuleDir() + GetModuleBaseName(std::string()) + strExt;
}

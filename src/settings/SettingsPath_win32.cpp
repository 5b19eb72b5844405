#include "settings/SettingsPath.h"

#include <windows.h>

std::string UserSettingsPath() {
    // On Windows the settings stay beside the program, as they always have.
    return std::string();
}

bool IsWritableDirectory(const std::string& strDir) {
    const DWORD nAttr = GetFileAttributesA(strDir.c_str());
    return nAttr != INVALID_FILE_ATTRIBUTES && (nAttr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsInstalledProgramDirectory(const std::string&) {
    // The settings stay beside the program wherever it may write there.
    return false;
}

bool PathExists(const std::string& strPath) {
    return GetFileAttributesA(strPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

uint32_t MakeDirectory(const std::string& strDir) {
    if (strDir.size() == 2 && strDir[1] == ':') {
        return 0;  // a drive
    }
    if (!CreateDirectoryA(strDir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return GetLastError();
    }
    return 0;
}

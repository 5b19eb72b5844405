#include "settings/SettingsPath.h"

#include "settings/PathText_win32.h"

#include <windows.h>

#include <atomic>

std::string UserSettingsPath() {
    // On Windows the settings stay beside the program, as they always have.
    return std::string();
}

bool IsWritableDirectory(const std::string& strDir) {
    const std::wstring strWide = WidePath(strDir);
    const DWORD nAttr = GetFileAttributesW(strWide.c_str());
    if (nAttr == INVALID_FILE_ATTRIBUTES || (nAttr & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    // Attributes and access lists do not tell: a read-only share, a folder
    // that only administrators may write, a full or read-only volume. A
    // file is really made (and goes again when its handle closes).
    static std::atomic<unsigned> s_nCounter{0};
    std::wstring strPrefix = strWide;
    if (!strPrefix.empty() && strPrefix.back() != L'\\' && strPrefix.back() != L'/') {
        strPrefix += L'\\';
    }
    strPrefix += L"~lanvoy-probe-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    for (int nTry = 0; nTry < 100; ++nTry) {
        const std::wstring strProbe = strPrefix + std::to_wstring(s_nCounter++) + L".tmp";
        const HANDLE h = CreateFileW(
            strProbe.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            DeleteFileW(strProbe.c_str());  // where the system did not delete it on close
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            return false;
        }
    }
    return false;
}

bool IsInstalledProgramDirectory(const std::string&) {
    // The settings stay beside the program wherever it may write there.
    return false;
}

bool IsSystemProgramDirectory(const std::string&) {
    return false;
}

bool PathExists(const std::string& strPath) {
    return GetFileAttributesW(WidePath(strPath).c_str()) != INVALID_FILE_ATTRIBUTES;
}

uint32_t MakeDirectory(const std::string& strDir) {
    if (strDir.size() == 2 && strDir[1] == ':') {
        return 0;  // a drive
    }
    if (!CreateDirectoryW(WidePath(strDir).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        return GetLastError();
    }
    return 0;
}

#include "settings/FileIO.h"

#include "settings/FileIO_win32.h"
#include "settings/PathText.h"
#include "settings/PathText_win32.h"

#include <windows.h>

#include <atomic>
#include <string>

namespace {

BOOL ReplaceWithReplaceFile(const wchar_t* pszTarget, const wchar_t* pszReplacement) {
    // No backup name is given, so the old contents are not kept; the flag lets the replacement
    // succeed even if attributes or access lists cannot be merged.
    return ReplaceFileW(pszTarget, pszReplacement, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                        nullptr, nullptr);
}

ReplaceStepFn s_pfnReplaceStep = ReplaceWithReplaceFile;

// Sole owner of a file handle, closing it on every return path; copying is deleted because two
// owners would close the same handle twice.
class CHandle {
public:
    explicit CHandle(HANDLE h) : m_h(h) {}
    ~CHandle() {
        if (m_h != INVALID_HANDLE_VALUE) {
            CloseHandle(m_h);
        }
    }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    HANDLE Get() const { return m_h; }
    // Closes early and reports whether that worked. The handle is marked invalid even on failure,
    // so the destructor does not close it again.
    bool Close() {
        const bool bOk = CloseHandle(m_h) != FALSE;
        m_h = INVALID_HANDLE_VALUE;
        return bOk;
    }

private:
    HANDLE m_h;
};

}  // namespace

uint32_t ReadWholeFile(const std::string& strPath, size_t nMaxBytes, std::string* pData) {
    pData->clear();
    const std::wstring strWide = WidePath(strPath);
    const DWORD nAttr = GetFileAttributesW(strWide.c_str());
    if (nAttr == INVALID_FILE_ATTRIBUTES) {
        return GetLastError();
    }
    // Tested before opening, because CreateFileW without backup semantics would report a folder as
    // access denied.
    if (nAttr & FILE_ATTRIBUTE_DIRECTORY) {
        return ERROR_DIRECTORY;
    }
    CHandle file(CreateFileW(strWide.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    if (GetFileType(file.Get()) != FILE_TYPE_DISK) {
        return ERROR_INVALID_PARAMETER;
    }
    LARGE_INTEGER nSize;
    if (!GetFileSizeEx(file.Get(), &nSize)) {
        return GetLastError();
    }
    if (static_cast<unsigned long long>(nSize.QuadPart) > nMaxBytes) {
        return ERROR_FILE_TOO_LARGE;
    }
    std::string strData(static_cast<size_t>(nSize.QuadPart), '\0');
    DWORD nRead = 0;
    if (!strData.empty() && !ReadFile(file.Get(), strData.data(),
                                      static_cast<DWORD>(strData.size()), &nRead, nullptr)) {
        return GetLastError();
    }
    // The file may have shrunk since its size was taken, so only the bytes really read are kept;
    // for an empty file nRead is still 0.
    strData.resize(nRead);
    *pData = std::move(strData);
    return 0;
}

bool IsNoSuchFile(uint32_t nError) {
    return nError == ERROR_FILE_NOT_FOUND || nError == ERROR_PATH_NOT_FOUND;
}

uint32_t ReplaceFileContents(const std::string& strPathUtf8, const std::string& strData) {
    const std::wstring strPath = WidePath(strPathUtf8);
    const DWORD nAttr = GetFileAttributesW(strPath.c_str());
    // Chooses the final step below. If a file appears after this check, the move has no replace
    // flag and fails instead of overwriting it.
    const bool bExists = nAttr != INVALID_FILE_ATTRIBUTES;
    if (bExists && (nAttr & FILE_ATTRIBUTE_DIRECTORY)) {
        return ERROR_DIRECTORY;
    }
    static std::atomic<unsigned> s_nCounter{0};
    // The temporary file's name is appended to the directory as it stands
    // ("" for the current directory).
    const std::wstring strDir = WidePath(DirOf(strPathUtf8, PlatformPathRules()));
    const std::wstring strBase =
        WidePath(std::string(FileNameOf(strPathUtf8, PlatformPathRules())));
    std::wstring strTemp;
    HANDLE hTemp = INVALID_HANDLE_VALUE;
    // CREATE_NEW never opens an existing file, so a leftover with the same name only costs a try.
    // For "C:\data\Lanvoy.ini" in process 1234, the first name is
    // "C:\data\~Lanvoy.ini.1234-0.tmp", the next ends in "-1.tmp".
    for (int nTry = 0; nTry < 100 && hTemp == INVALID_HANDLE_VALUE; ++nTry) {
        strTemp = strDir + L"~" + strBase + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                  std::to_wstring(s_nCounter++) + L".tmp";
        hTemp = CreateFileW(strTemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (hTemp == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            return GetLastError();
        }
    }
    if (hTemp == INVALID_HANDLE_VALUE) {
        return ERROR_FILE_EXISTS;
    }
    CHandle temp(hTemp);
    // Callers pass GetLastError() as the argument, so the code is taken before closing and
    // deleting can change it. The close comes first because the file was opened without sharing
    // and could not be deleted while open.
    auto fnFail = [&](uint32_t nError) {
        temp.Close();
        DeleteFileW(strTemp.c_str());
        return nError;
    };
    DWORD nWritten = 0;
    if (!strData.empty() && (!WriteFile(temp.Get(), strData.data(),
                                        static_cast<DWORD>(strData.size()), &nWritten, nullptr) ||
                             nWritten != strData.size())) {
        return fnFail(GetLastError());
    }
    if (!FlushFileBuffers(temp.Get())) {
        return fnFail(GetLastError());
    }
    // The unshared handle must be gone before the rename, which would otherwise meet a sharing
    // violation.
    if (!temp.Close()) {
        const uint32_t nError = GetLastError();
        DeleteFileW(strTemp.c_str());
        return nError;
    }
    // ReplaceFile keeps the old file's attributes and security; a new file
    // is moved into place. Both are one rename on the volume.
    const BOOL bMoved = bExists
                            ? s_pfnReplaceStep(strPath.c_str(), strTemp.c_str())
                            : MoveFileExW(strTemp.c_str(), strPath.c_str(), MOVEFILE_WRITE_THROUGH);
    if (bMoved) {
        return 0;
    }
    // Saved at once, since the attribute query and the delete below can overwrite the last error.
    const uint32_t nError = GetLastError();
    if (!bExists || GetFileAttributesW(strPath.c_str()) != INVALID_FILE_ATTRIBUTES) {
        DeleteFileW(strTemp.c_str());  // the old file (or none) is as it was
        return nError;
    }
    // ReplaceFile can fail after it has taken the old file away
    // (ERROR_UNABLE_TO_MOVE_REPLACEMENT): the temporary file is then the only
    // copy. Move it into place; if even that fails, it stays where it is.
    if (MoveFileExW(strTemp.c_str(), strPath.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return 0;
    }
    // The first failure is reported, not that of the second move.
    return nError;
}

uint32_t EditFileContents(const std::string& strPath, size_t nMaxBytes,
                          const std::function<std::string(const std::string&)>& fnEdit) {
    // The programs make no links here (CheckLinksOnPath), so the path names
    // the same file for the read and the replacement.
    std::string strOld;
    const uint32_t nReadError = ReadWholeFile(strPath, nMaxBytes, &strOld);
    if (nReadError != 0 && !IsNoSuchFile(nReadError)) {
        return nReadError;
    }
    return ReplaceFileContents(strPath, fnEdit(strOld));
}

// Null maps to the real step, so the stored pointer is never null and ReplaceFileContents calls it
// unchecked.
ReplaceStepFn SetReplaceStep(ReplaceStepFn pfnStep) {
    const ReplaceStepFn pfnOld = s_pfnReplaceStep;
    s_pfnReplaceStep = pfnStep != nullptr ? pfnStep : ReplaceWithReplaceFile;
    return pfnOld;
}

uint32_t InvalidArgumentError() {
    return ERROR_INVALID_PARAMETER;
}

bool IsTrustedFolder(const std::string&) {
    return true;
}

uint32_t CheckLinksOnPath(const std::string&) {
    // The programs make no links on Windows, and creating one takes a
    // privilege that an ordinary user lacks.
    return 0;
}

std::string SystemErrorText(uint32_t nError) {
    if (nError == FILE_ERROR_UNTRUSTED_LINK) {
        return TEXT_UNTRUSTED_LINK;
    }
    wchar_t* pWide = nullptr;
    const DWORD nLen = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, nError, 0, reinterpret_cast<wchar_t*>(&pWide), 0, nullptr);
    std::string strText;
    if (nLen > 0 && pWide != nullptr) {
        DWORD nEnd = nLen;
        while (nEnd > 0 && (pWide[nEnd - 1] == L'\r' || pWide[nEnd - 1] == L'\n' ||
                            pWide[nEnd - 1] == L' ' || pWide[nEnd - 1] == L'.')) {
            --nEnd;
        }
        const int nBytes = WideCharToMultiByte(CP_UTF8, 0, pWide, static_cast<int>(nEnd), nullptr,
                                               0, nullptr, nullptr);
        strText.resize(static_cast<size_t>(nBytes));
        WideCharToMultiByte(CP_UTF8, 0, pWide, static_cast<int>(nEnd), strText.data(), nBytes,
                            nullptr, nullptr);
    }
    if (pWide != nullptr) {
        LocalFree(pWide);
    }
    if (strText.empty()) {
        strText = "error " + std::to_string(nError);
    }
    return strText;
}

#include "win32/ServiceFolder.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "console/CommandLineLanguage.h"
#include "console/CommandLineTexts.h"
#include "relay/Format.h"
#include "settings/FileIO.h"
#include "win32/WinText.h"

namespace {

// The files the service reads and writes in its folder.
constexpr const char* kServiceFiles[] = {"Lanvoy.ini", "Lanvoy.log", "Lanvoy.log.1"};

// Frees what the system allocated with LocalAlloc when it goes.
class CLocalMemory {
public:
    CLocalMemory() = default;
    ~CLocalMemory() { LocalFree(m_p); }
    CLocalMemory(const CLocalMemory&) = delete;
    CLocalMemory& operator=(const CLocalMemory&) = delete;
    void** Out() { return &m_p; }
    void* Get() const { return m_p; }

private:
    void* m_p = nullptr;
};

// Closes a file handle when it goes.
class CFileHandle {
public:
    explicit CFileHandle(HANDLE h) : m_h(h) {}
    ~CFileHandle() {
        if (m_h != INVALID_HANDLE_VALUE) {
            CloseHandle(m_h);
        }
    }
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;
    HANDLE Get() const { return m_h; }
    bool IsOpen() const { return m_h != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_h;
};

EFolderResult CallFailed(const std::string& strPath, const char* pszCall, DWORD nError,
                         std::string* pMessage) {
    *pMessage = FormatText(TEXT_FOLDER_CALL_FAILED, strPath.c_str(), pszCall,
                           SystemErrorText(nError).c_str(), static_cast<unsigned long>(nError));
    // A folder made with Administrators as its owner, by one who is none,
    // is refused with ERROR_INVALID_OWNER.
    const bool bRights = nError == ERROR_ACCESS_DENIED || nError == ERROR_PRIVILEGE_NOT_HELD ||
                         nError == ERROR_INVALID_OWNER;
    return bRights ? EFolderResult::DENIED : EFolderResult::FAILED;
}

// DOMAIN\name for a SID the system can name, else its S-1-... form.
std::string AccountName(PSID pSid) {
    wchar_t szName[256];
    wchar_t szDomain[256];
    DWORD nName = 256;
    DWORD nDomain = 256;
    SID_NAME_USE eUse;
    if (LookupAccountSidW(nullptr, pSid, szName, &nName, szDomain, &nDomain, &eUse)) {
        const std::string strName = Narrow(szName);
        return nDomain > 0 ? Narrow(szDomain) + "\\" + strName : strName;
    }
    LPWSTR pszSid = nullptr;
    if (ConvertSidToStringSidW(pSid, &pszSid)) {
        const std::string strSid = Narrow(pszSid);
        LocalFree(pszSid);
        return strSid;
    }
    return "an account that cannot be named";
}

// Opens a path itself, never what a reparse point there leads to.
HANDLE OpenNoFollow(const std::wstring& strPath, DWORD nAccess) {
    return CreateFileW(
        strPath.c_str(), nAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The checks on one opened entry: what it is, then whose it is.
EFolderResult CheckEntry(HANDLE h, const std::string& strPath, bool bFolder,
                         FnTrustedOwner fnTrusted, std::string* pMessage) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        return CallFailed(strPath, "GetFileInformationByHandle", GetLastError(), pMessage);
    }
    // The handle's attributes are the entry's own; the name's are asked as
    // well, since a system may follow a link even on a no-follow open (Wine
    // does, for a symbolic link of the host's).
    const DWORD nNameAttributes = GetFileAttributesW(Widen(strPath).c_str());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (nNameAttributes != INVALID_FILE_ATTRIBUTES &&
         (nNameAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
        *pMessage = FormatText(CommandLineText(CLI_FOLDER_REPARSE_POINT), strPath.c_str());
        return EFolderResult::REPARSE_POINT;
    }
    const bool bIsFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A file with a second name is also another file elsewhere, which the
    // folder's DACL would then reach.
    if (bIsFolder != bFolder || (!bFolder && info.nNumberOfLinks != 1)) {
        *pMessage = FormatText(CommandLineText(CLI_FOLDER_NOT_PLAIN), strPath.c_str());
        return EFolderResult::NOT_PLAIN;
    }
    PSID pOwner = nullptr;
    CLocalMemory descriptor;
    const DWORD nError = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &pOwner,
                                         nullptr, nullptr, nullptr, descriptor.Out());
    if (nError != ERROR_SUCCESS) {
        return CallFailed(strPath, "GetSecurityInfo", nError, pMessage);
    }
    if (pOwner == nullptr || !fnTrusted(pOwner)) {
        *pMessage = FormatText(CommandLineText(CLI_FOLDER_FOREIGN_OWNER), strPath.c_str(),
                               pOwner == nullptr ? "nobody" : AccountName(pOwner).c_str());
        return EFolderResult::FOREIGN_OWNER;
    }
    return EFolderResult::TAKEN;
}

}  // namespace

bool IsTrustedOwner(void* pOwnerSid) {
    const PSID pOwner = static_cast<PSID>(pOwnerSid);
    // LocalService owns what the service made itself: its log, and the
    // folder where an earlier version of the service, started without
    // one, made it (the service makes none any more).
    if (IsWellKnownSid(pOwner, WinLocalSystemSid) ||
        IsWellKnownSid(pOwner, WinBuiltinAdministratorsSid) ||
        IsWellKnownSid(pOwner, WinLocalServiceSid)) {
        return true;
    }
    HANDLE hToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) {
        return false;
    }
    DWORD nSize = 0;
    GetTokenInformation(hToken, TokenUser, nullptr, 0, &nSize);
    std::vector<BYTE> vUser(nSize == 0 ? 1 : nSize);
    const bool bOwn = GetTokenInformation(hToken, TokenUser, vUser.data(), nSize, &nSize) &&
                      EqualSid(reinterpret_cast<TOKEN_USER*>(vUser.data())->User.Sid, pOwner);
    CloseHandle(hToken);
    return bOwn;
}

EFolderResult PrepareServiceFolder(const std::string& strDir, std::string* pMessage,
                                   FnTrustedOwner fnTrusted) {
    pMessage->clear();
    CLocalMemory descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            SERVICE_FOLDER_SDDL, SDDL_REVISION_1,
            reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Out()), nullptr)) {
        return CallFailed(strDir, "ConvertStringSecurityDescriptorToSecurityDescriptorW",
                          GetLastError(), pMessage);
    }
    const std::wstring strWide = Widen(strDir);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.Get(), FALSE};
    if (CreateDirectoryW(strWide.c_str(), &attributes)) {
        return EFolderResult::MADE;
    }
    if (const DWORD nError = GetLastError(); nError != ERROR_ALREADY_EXISTS) {
        return CallFailed(strDir, "CreateDirectoryW", nError, pMessage);
    }
    const CFileHandle folder(
        OpenNoFollow(strWide, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES));
    if (!folder.IsOpen()) {
        return CallFailed(strDir, "CreateFileW", GetLastError(), pMessage);
    }
    if (const EFolderResult e = CheckEntry(folder.Get(), strDir, true, fnTrusted, pMessage);
        e != EFolderResult::TAKEN) {
        return e;
    }
    for (const char* pszName : kServiceFiles) {
        const std::string strFile = strDir + "\\" + pszName;
        const CFileHandle file(OpenNoFollow(Widen(strFile), READ_CONTROL | FILE_READ_ATTRIBUTES));
        if (!file.IsOpen()) {
            const DWORD nError = GetLastError();
            if (nError == ERROR_FILE_NOT_FOUND) {
                continue;
            }
            return CallFailed(strFile, "CreateFileW", nError, pMessage);
        }
        if (const EFolderResult e = CheckEntry(file.Get(), strFile, false, fnTrusted, pMessage);
            e != EFolderResult::TAKEN) {
            return e;
        }
    }
    PSID pOwner = nullptr;
    PACL pDacl = nullptr;
    BOOL bDefaulted = FALSE;
    BOOL bPresent = FALSE;
    GetSecurityDescriptorOwner(descriptor.Get(), &pOwner, &bDefaulted);
    GetSecurityDescriptorDacl(descriptor.Get(), &bPresent, &pDacl, &bDefaulted);
    const DWORD nError = SetSecurityInfo(folder.Get(), SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                             PROTECTED_DACL_SECURITY_INFORMATION,
                                         pOwner, nullptr, pDacl, nullptr);
    if (nError != ERROR_SUCCESS) {
        return CallFailed(strDir, "SetSecurityInfo", nError, pMessage);
    }
    return EFolderResult::TAKEN;
}

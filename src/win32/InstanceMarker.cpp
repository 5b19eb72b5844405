/*
 * Builds the marker's name from the process token's SID or, failing that, the logon name with its
 * backslashes replaced; both helpers report failure as an empty string, which is what selects the
 * fallback.
 */
#include "win32/InstanceMarker.h"

#include <windows.h>
#include <sddl.h>

#include <vector>

namespace {

std::wstring UserSid() {
    HANDLE hToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) {
        return std::wstring();
    }
    DWORD nSize = 0;
    // With no buffer this call fails but stores the byte count the second call needs, since a
    // SID's length varies.
    GetTokenInformation(hToken, TokenUser, nullptr, 0, &nSize);
    std::vector<unsigned char> vBuf(nSize);
    std::wstring strSid;
    if (nSize > 0 && GetTokenInformation(hToken, TokenUser, vBuf.data(), nSize, &nSize)) {
        const auto* pUser = reinterpret_cast<const TOKEN_USER*>(vBuf.data());
        wchar_t* pszSid = nullptr;
        // The SID points into vBuf, which must outlive this call; the text comes from LocalAlloc,
        // so it is copied before LocalFree.
        if (ConvertSidToStringSidW(pUser->User.Sid, &pszSid)) {
            strSid = pszSid;
            LocalFree(pszSid);
        }
    }
    CloseHandle(hToken);
    return strSid;
}

std::wstring UserName() {
    wchar_t aName[257] = {};
    DWORD nLen = 257;
    if (!GetUserNameW(aName, &nLen)) {
        return std::wstring();
    }
    // A backslash would make a namespace of its own: no part of a user name
    // may add one.
    std::wstring strName = aName;
    for (wchar_t& c : strName) {
        if (c == L'\\') {
            c = L'_';
        }
    }
    return strName;
}

}  // namespace

std::wstring InstanceMarkerName() {
    std::wstring strUser = UserSid();
    if (strUser.empty()) {
        strUser = UserName();
    }
    return std::wstring(L"Local\\") + INSTANCE_MARKER_BASE + L"-" + strUser;
}

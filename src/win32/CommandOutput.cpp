#include "win32/CommandOutput.h"

#include <windows.h>

#include "win32/WinText.h"

namespace {

std::string WithCrLf(const std::string& strText) {
    std::string strCrLf;
    strCrLf.reserve(strText.size() + strText.size() / 32);
    for (const char c : strText) {
        if (c == '\n') {
            strCrLf += '\r';
        }
        strCrLf += c;
    }
    return strCrLf;
}

bool WriteConsoleText(HANDLE hConsole, const std::wstring& strWide) {
    DWORD n = 0;
    return WriteConsoleW(hConsole, strWide.data(), static_cast<DWORD>(strWide.size()), &n,
                         nullptr) != FALSE;
}

// A standard output handed down to the process: a console's handle gets
// UTF-16 through WriteConsoleW; any other open handle (a file, a pipe, NUL
// or another character device) gets UTF-8. False where there is none or
// the write fails (a console handle of a console this process is not
// attached to, as a GUI program may be handed), so that the next place is
// tried.
bool WriteStandardOutput(const std::string& strCrLf, const std::wstring& strWide) {
    const HANDLE hOut = GetStdHandle(STD_OUTPUT_HANDLE);
    if (hOut == nullptr || hOut == INVALID_HANDLE_VALUE) {
        return false;
    }
    const DWORD nType = GetFileType(hOut);
    if (nType == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
        return false;
    }
    DWORD nMode = 0;
    if (nType == FILE_TYPE_CHAR && GetConsoleMode(hOut, &nMode)) {
        return WriteConsoleText(hOut, strWide);
    }
    DWORD n = 0;
    return WriteFile(hOut, strCrLf.data(), static_cast<DWORD>(strCrLf.size()), &n, nullptr) !=
               FALSE &&
           n == strCrLf.size();
}

bool WriteParentConsole(const std::wstring& strWide) {
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
        return false;
    }
    const HANDLE hConsole =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    bool bOk = false;
    if (hConsole != INVALID_HANDLE_VALUE) {
        bOk = WriteConsoleText(hConsole, strWide);
        CloseHandle(hConsole);
    }
    FreeConsole();
    return bOk;
}

}  // namespace

bool IsInteractiveStation() {
    const HWINSTA hStation = GetProcessWindowStation();
    USEROBJECTFLAGS flags{};
    DWORD nNeeded = 0;
    if (hStation == nullptr ||
        !GetUserObjectInformationW(hStation, UOI_FLAGS, &flags, sizeof flags, &nNeeded)) {
        return false;
    }
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

ETextPlace ShowCommandText(const std::string& strText) {
    const std::string strCrLf = WithCrLf(strText);
    const std::wstring strWide = Widen(strCrLf);
    if (WriteStandardOutput(strCrLf, strWide)) {
        return ETextPlace::OUTPUT;
    }
    if (WriteParentConsole(strWide)) {
        return ETextPlace::CONSOLE;
    }
    if (!IsInteractiveStation()) {
        return ETextPlace::NOWHERE;
    }
    MessageBoxW(nullptr, Widen(strText).c_str(), L"Lanvoy", MB_OK | MB_ICONINFORMATION);
    return ETextPlace::BOX;
}

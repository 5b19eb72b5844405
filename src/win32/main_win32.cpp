// Lanvoy.exe: the relay with its window, on Windows.
#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/CommandLineLanguage.h"
#include "console/CommandLineTexts.h"
#include "console/InfoOptions.h"
#include "win32/InstanceMarker.h"
#include "win32/ServiceOptions.h"
#include "win32/WinService.h"
#include "win32/WinRelayDlg.h"
#include "win32/WinText.h"

namespace {

// The answer to --help or --version goes where a person started the program
// from: into a redirected standard output (a file or a pipe) as UTF-8, to
// the console of the program that started it, or, with neither, into a
// message box.
void ShowInfoText(const std::string& strText) {
    std::string strCrLf;
    for (const char c : strText) {
        if (c == '\n') {
            strCrLf += '\r';
        }
        strCrLf += c;
    }
    const HANDLE hOut = GetStdHandle(STD_OUTPUT_HANDLE);
    if (hOut != nullptr && hOut != INVALID_HANDLE_VALUE &&
        (GetFileType(hOut) == FILE_TYPE_DISK || GetFileType(hOut) == FILE_TYPE_PIPE)) {
        DWORD n = 0;
        WriteFile(hOut, strCrLf.data(), static_cast<DWORD>(strCrLf.size()), &n, nullptr);
        return;
    }
    const std::wstring strWide = Widen(strCrLf);
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        const HANDLE hConsole =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (hConsole != INVALID_HANDLE_VALUE) {
            DWORD n = 0;
            const BOOL bOk = WriteConsoleW(hConsole, strWide.data(),
                                           static_cast<DWORD>(strWide.size()), &n, nullptr);
            CloseHandle(hConsole);
            FreeConsole();
            if (bOk) {
                return;
            }
        } else {
            FreeConsole();
        }
    }
    MessageBoxW(nullptr, Widen(strText).c_str(), L"Lanvoy", MB_OK | MB_ICONINFORMATION);
}

// --help and --version, answered before anything else starts (and so also
// while another copy runs); every other argument is left alone, as ever.
bool AnswerInfoOptions() {
    const CProgramInfo info{"Lanvoy", LANVOY_VERSION, CommandLineText(CLI_LANVOY_EXE_HELP)};
    for (int i = 1; i < __argc; ++i) {
        std::string strText;
        if (__wargv != nullptr && InfoOptionText(Narrow(__wargv[i]).c_str(), info, &strText)) {
            ShowInfoText(strText);
            return true;
        }
    }
    return false;
}

// The application's start-up, in order: common controls, the single-instance
// marker, then for a first copy the main window, run modally.
BOOL InitInstance() {
    InitCommonControls();
    // Only the marker's existence counts; its handle stays open until the
    // process ends, and the system closes it then.
    HANDLE hMarker = CreateMutexW(nullptr, FALSE, InstanceMarkerName().c_str());
    if (hMarker == nullptr && GetLastError() == ERROR_ACCESS_DENIED) {
        return FALSE;  // held by a copy that runs elevated in this session
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        return FALSE;
    }
    CWinRelayDlg dlg;
    dlg.DoModal();
    return FALSE;
}

}  // namespace

namespace {

// The service commands (WinService.h); false for a command line of the
// window's. *pExit: the exit code.
bool RunServiceOptions(int* pExit) {
    std::vector<std::string> vArgs;
    for (int i = 1; i < __argc && __wargv != nullptr; ++i) {
        vArgs.push_back(Narrow(__wargv[i]));
    }
    CServiceOptions options;
    if (!ParseServiceOptions(vArgs, &options)) {
        ShowInfoText("Lanvoy.exe: " + options.strError + "\n" + CommandLineText(CLI_SERVICE_USAGE));
        *pExit = 2;
        return true;
    }
    if (options.eCommand == EServiceCommand::NONE) {
        return false;
    }
    std::string strMessage;
    *pExit = RunServiceCommand(options, &strMessage);
    if (!strMessage.empty()) {
        ShowInfoText(strMessage);
    }
    return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    InitCommandLineLanguage("Lanvoy");
    if (AnswerInfoOptions()) {
        return 0;
    }
    if (int nExit = 0; RunServiceOptions(&nExit)) {
        return nExit;
    }
    InitInstance();
    return 0;
}

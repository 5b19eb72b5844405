// Lanvoy.exe: the relay with its window, on Windows.
#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/CommandLineLanguage.h"
#include "console/CommandLineTexts.h"
#include "console/InfoOptions.h"
#include "win32/CommandOutput.h"
#include "win32/ControlPipe.h"
#include "win32/InstanceMarker.h"
#include "win32/ServiceOptions.h"
#include "win32/WinService.h"
#include "win32/WinRelayDlg.h"
#include "win32/WinText.h"

namespace {

// --help and --version, answered before anything else starts (and so also
// while another copy runs), wherever they stand; every other argument is
// ServiceOptions.h's. Each answer goes where CommandOutput.h says.
bool AnswerInfoOptions() {
    const CProgramInfo info{"Lanvoy", LANVOY_VERSION, CommandLineText(CLI_LANVOY_EXE_HELP)};
    for (int i = 1; i < __argc; ++i) {
        std::string strText;
        if (__wargv != nullptr && InfoOptionText(Narrow(__wargv[i]).c_str(), info, &strText)) {
            ShowCommandText(strText);
            return true;
        }
    }
    return false;
}

// How long a window waits for the running service's first answer.
constexpr DWORD SERVICE_ATTACH_TIMEOUT_MS = 3000;

// The application's start-up, in order: common controls, the single-instance
// marker, then for a first copy the main window, run modally: a view of the
// service where the service's control pipe answers, the relay otherwise.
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
    dlg.AttachService(CONTROL_PIPE_NAME, SERVICE_ATTACH_TIMEOUT_MS);
    dlg.DoModal();
    return FALSE;
}

}  // namespace

namespace {

// The service commands (WinService.h) and the refusal of any other command
// line than an empty one; false for the window's. *pExit: the exit code.
bool RunServiceOptions(int* pExit) {
    std::vector<std::string> vArgs;
    for (int i = 1; i < __argc && __wargv != nullptr; ++i) {
        vArgs.push_back(Narrow(__wargv[i]));
    }
    CServiceOptions options;
    if (!ParseServiceOptions(vArgs, &options)) {
        ShowCommandText("Lanvoy.exe: " + options.strError + "\n" +
                        CommandLineText(CLI_SERVICE_USAGE));
        *pExit = 2;
        return true;
    }
    if (options.eCommand == EServiceCommand::NONE) {
        return false;
    }
    std::string strMessage;
    *pExit = RunServiceCommand(options, &strMessage);
    if (!strMessage.empty()) {
        ShowCommandText(strMessage);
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

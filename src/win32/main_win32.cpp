// Lanvoy.exe: the relay with its window, on Windows.
#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/InfoOptions.h"
#include "win32/CommandOutput.h"
#include "win32/InstanceMarker.h"
#include "win32/ServiceOptions.h"
#include "win32/WinService.h"
#include "win32/WinRelayDlg.h"
#include "win32/WinText.h"

namespace {

constexpr char kHelp[] =
    "Usage: Lanvoy.exe [OPTION]...\n"
    "Relay one UDP request/answer exchange across subnets, in a window:\n"
    "requests from clients (UDP 9921 -> 9920) go to the SiteServer, and its\n"
    "answers are broadcast back to the clients (9920 -> 9921).\n"
    "\n"
    "  --help     display this help and exit\n"
    "  --version  output version information and exit\n"
    "\n"
    "As a Windows service (administrator), with its settings and log in\n"
    "%ProgramData%\\Lanvoy:\n"
    "  --install-service [--server ADDRESS]\n"
    "             register the service \"Lanvoy\" (automatic start), storing\n"
    "             ADDRESS (dotted quad) as its SiteServer\n"
    "  --uninstall-service\n"
    "             stop and remove the service\n"
    "\n"
    "The window shows the counts and the activity log and holds the SiteServer\n"
    "address; Apply checks it, puts it into service and stores it in Lanvoy.ini\n"
    "beside the program. One copy runs for each user in each session: a second\n"
    "start ends at once.\n";

constexpr CProgramInfo kInfo{"Lanvoy", LANVOY_VERSION, kHelp};

// --help and --version, answered before anything else starts (and so also
// while another copy runs), wherever they stand; every other argument is
// ServiceOptions.h's. Each answer goes where CommandOutput.h says.
bool AnswerInfoOptions() {
    for (int i = 1; i < __argc; ++i) {
        std::string strText;
        if (__wargv != nullptr && InfoOptionText(Narrow(__wargv[i]).c_str(), kInfo, &strText)) {
            ShowCommandText(strText);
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

// The service commands (WinService.h) and the refusal of any other command
// line than an empty one; false for the window's. *pExit: the exit code.
bool RunServiceOptions(int* pExit) {
    std::vector<std::string> vArgs;
    for (int i = 1; i < __argc && __wargv != nullptr; ++i) {
        vArgs.push_back(Narrow(__wargv[i]));
    }
    CServiceOptions options;
    if (!ParseServiceOptions(vArgs, &options)) {
        ShowCommandText(TEXT_OPTION_PREFIX + options.strError + "\n" + SERVICE_USAGE);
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
    if (AnswerInfoOptions()) {
        return 0;
    }
    if (int nExit = 0; RunServiceOptions(&nExit)) {
        return nExit;
    }
    InitInstance();
    return 0;
}

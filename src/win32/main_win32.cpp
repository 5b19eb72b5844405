// Lanvoy.exe: the relay with its window, on Windows.
#include <windows.h>
#include <commctrl.h>

#include "win32/WinRelayDlg.h"

namespace {

constexpr char kInstanceMarker[] = "CorvaleLanvoyForSiteServer";

// The application's start-up, in order: common controls, the single-instance
// marker, then for a first copy the main window, run modally.
BOOL InitInstance() {
    InitCommonControls();
    // Only the marker's existence counts; its handle stays open until the
    // process ends, and the system closes it then.
    HANDLE hMarker = CreateMutexA(nullptr, FALSE, kInstanceMarker);
    (void)hMarker;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        return FALSE;
    }
    CWinRelayDlg dlg;
    dlg.DoModal();
    return FALSE;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    InitInstance();
    return 0;
}

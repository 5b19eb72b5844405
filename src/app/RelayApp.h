// CRelayApp is where the window program starts and ends. InitInstance, in
// order: the toolkit's own start-up (done by the QApplication that main
// makes), the single-instance marker, then for a first copy the main window,
// run modally until it is closed.
//  - A second window program ends at once and silently: no window, nothing
//    written, status 0.
//  - Where a headless relay (lanvoyd: the user's own, or the service)
//    answers at one of its control sockets (ControlSocketCandidates) with a
//    role to read, the window is its view (CRelayDlg::AttachService) in
//    place of a relay of its own; closing it leaves that relay running.
//  - Where the marker is held by the headless relay and none answers (its
//    channel unreachable, or this user refused), one message box says so
//    and how to stop it, and the program then ends, status 1.
//  - A marker that cannot be made at all lets the start go on without the
//    guard, and the window's log says so once.
#pragma once

#include <string>
#include <vector>

#include "linux/ControlClient.h"

class CRelayApp {
public:
    // vControlPaths: where a headless relay's control socket is looked for.
    explicit CRelayApp(std::vector<std::string> vControlPaths = ControlSocketCandidates());
    // Always false: the program ends when it returns, with ExitCode().
    bool InitInstance();
    int ExitCode() const { return m_nExitCode; }

private:
    std::vector<std::string> m_vControlPaths;
    int m_nExitCode = 0;
};

// CRelayApp is where the window program starts and ends. InitInstance, in
// order: the toolkit's own start-up (done by the QApplication that main
// makes), the single-instance marker, then for a first copy the main window,
// run modally until it is closed.
//  - A second window program ends at once and silently: no window, nothing
//    written, status 0.
//  - Where the marker is held by the headless relay (lanvoyd), one message
//    box says so and how to stop it, and the program then ends, status 1.
//  - A marker that cannot be made at all lets the start go on without the
//    guard, and the window's log says so once.
#pragma once

class CRelayApp {
public:
    // Always false: the program ends when it returns, with ExitCode().
    bool InitInstance();
    int ExitCode() const { return m_nExitCode; }

private:
    int m_nExitCode = 0;
};

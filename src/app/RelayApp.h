// CRelayApp is where the window program starts and ends. InitInstance, in
// order: the toolkit's own start-up (done by the QApplication that main
// makes), the single-instance marker, then for a first copy the main window,
// run modally until it is closed. A second copy ends at once and silently:
// no window, nothing written. A marker that cannot be made at all lets the
// start go on without the guard.
#pragma once

class CRelayApp {
public:
    // Always false, as the program sets no exit status of its own.
    bool InitInstance();
};

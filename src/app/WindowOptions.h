// The window program's command line, read before the toolkit starts: its
// own -h/--help and --version (InfoOptions), Qt's own options, which the
// QApplication takes, and nothing else. A display is looked for first too,
// so that a start without one ends with one line rather than the toolkit's
// abort.
#pragma once

#include <string>

// What the command line asks for.
enum class EWindowStart {
    RUN,          // start the window
    USAGE_ERROR,  // *pMessage holds the two lines to print; exit status 2
};

// Checks argv[1..argc-1] against Qt's options (each "-name" or "--name",
// with its value where it takes one, either as the next argument or, for
// the few that Qt reads so, after "=").
EWindowStart CheckWindowOptions(int argc, char** argv, std::string* pMessage);

// Whether a display is named for Qt to open: a platform chosen by -platform
// or QT_QPA_PLATFORM, an X display by -display, or a DISPLAY or WAYLAND_DISPLAY that is set. *pName
// gets the one named, for a failure line ("DISPLAY=:1").
bool FindDisplay(int argc, char** argv, std::string* pName);

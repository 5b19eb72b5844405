// lanvoy: the relay with its window.
#include <QApplication>

#include "app/RelayApp.h"
#include "console/InfoOptions.h"
#include "ui/ProgramIcon.h"

namespace {

constexpr char kHelp[] =
    "Usage: lanvoy [OPTION]...\n"
    "Relay one UDP request/answer exchange across subnets, in a window:\n"
    "requests from clients (UDP 9921 -> 9920) go to the SiteServer, and its\n"
    "answers are broadcast back to the clients (9920 -> 9921).\n"
    "\n"
    "  --help     display this help and exit\n"
    "  --version  output version information and exit\n"
    "\n"
    "The window shows the counts and the activity log and holds the SiteServer\n"
    "address; Apply checks it, puts it into service and stores it in lanvoy.ini\n"
    "beside the program, or in ~/.config/lanvoy/lanvoy.ini for an installed\n"
    "program. One copy runs for each user: a second start ends at once.\n"
    "Qt's own options (such as -platform NAME) are taken as well.\n"
    "For the relay without a window, see lanvoyd(8).\n";

constexpr CProgramInfo kInfo{"lanvoy", LANVOY_VERSION, kHelp};

}  // namespace

int main(int argc, char** argv) {
    // Answered before the toolkit starts, so that they work without a display.
    for (int i = 1; i < argc; ++i) {
        if (AnswerInfoOption(argv[i], kInfo)) {
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lanvoy"));
    QApplication::setApplicationVersion(QStringLiteral(LANVOY_VERSION));
    QApplication::setWindowIcon(ProgramIcon());
    CRelayApp theApp;
    theApp.InitInstance();
    return 0;
}

// lanvoy: the relay with its window.
#include <QApplication>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/AppTexts.h"
#include "app/RelayApp.h"
#include "app/WindowOptions.h"
#include "console/InfoOptions.h"
#include "console/StandardStreams.h"
#include "relay/Format.h"
#include "ui/NoticeBox.h"
#include "ui/ProgramIcon.h"

namespace {

constexpr char kHelp[] =
    "Usage: lanvoy [OPTION]...\n"
    "Relay one UDP request/answer exchange across subnets, in a window:\n"
    "requests from clients (UDP 9921 -> 9920) go to the SiteServer, and its\n"
    "answers are broadcast back to the clients (9920 -> 9921).\n"
    "\n"
    "  -h, --help  display this help and exit\n"
    "  --version   output version information and exit\n"
    "\n"
    "The window shows the counts and the activity log and holds the SiteServer\n"
    "address; Apply checks it, puts it into service and stores it in lanvoy.ini\n"
    "beside the program, or in ~/.config/lanvoy/lanvoy.ini for an installed\n"
    "program. One copy runs for each user: a second start ends at once.\n"
    "Qt's own options (such as -platform NAME) are taken as well; any other\n"
    "argument is a usage error.\n"
    "The window needs a display (DISPLAY or WAYLAND_DISPLAY); for the relay\n"
    "without a window, see lanvoyd(8).\n"
    "Exit status: 0 when the window was closed or another window runs, 1 when\n"
    "there is no display or lanvoyd already runs, 2 for a usage error.\n";

constexpr CProgramInfo kInfo{"lanvoy", LANVOY_VERSION, kHelp};

// While the toolkit starts, its messages are held: a display that cannot be
// opened ends in a fatal message, which becomes the one line of
// TEXT_DISPLAY_FAILED and exit status 1 in place of Qt's abort; anything
// else is passed on once the start succeeded.
std::string g_strDisplayName;
std::vector<std::pair<QtMsgType, QString>> g_vHeldMessages;
QtMessageHandler g_pfnPreviousHandler = nullptr;

void HoldStartMessage(QtMsgType eType, const QMessageLogContext& context, const QString& strMsg) {
    if (eType == QtFatalMsg) {
        const std::string strLine =
            FormatText(TEXT_DISPLAY_FAILED, g_strDisplayName.c_str()) + "\n";
        [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, strLine.data(), strLine.size());
        _exit(1);
    }
    (void)context;
    g_vHeldMessages.emplace_back(eType, strMsg);
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything opens a descriptor: a closed standard stream would
    // lend its number to the first socket or file the program opens.
    OpenClosedStandardStreams();
    // Answered before the toolkit starts, so that they work without a display.
    for (int i = 1; i < argc; ++i) {
        if (AnswerInfoOption(std::strcmp(argv[i], "-h") == 0 ? "--help" : argv[i], kInfo)) {
            return 0;
        }
    }
    std::string strMessage;
    if (CheckWindowOptions(argc, argv, &strMessage) == EWindowStart::USAGE_ERROR) {
        std::fputs(strMessage.c_str(), stderr);
        return 2;
    }
    if (!FindDisplay(argc, argv, &g_strDisplayName)) {
        std::fprintf(stderr, "%s\n", TEXT_NO_DISPLAY);
        return 1;
    }
    g_pfnPreviousHandler = qInstallMessageHandler(HoldStartMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(g_pfnPreviousHandler);
    for (const auto& [eType, strMsg] : g_vHeldMessages) {
        switch (eType) {
            case QtDebugMsg:
                qDebug("%s", qUtf8Printable(strMsg));
                break;
            case QtInfoMsg:
                qInfo("%s", qUtf8Printable(strMsg));
                break;
            default:
                qWarning("%s", qUtf8Printable(strMsg));
                break;
        }
    }
    g_vHeldMessages.clear();
    QApplication::setApplicationName(QStringLiteral("lanvoy"));
    QApplication::setApplicationVersion(QStringLiteral(LANVOY_VERSION));
    QApplication::setWindowIcon(ProgramIcon());
    InstallToolkitTranslations();
    CRelayApp theApp;
    theApp.InitInstance();
    return theApp.ExitCode();
}

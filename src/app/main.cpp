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
#include "console/CommandLineLanguage.h"
#include "console/CommandLineTexts.h"
#include "console/InfoOptions.h"
#include "console/StandardStreams.h"
#include "relay/Format.h"
#include "ui/NoticeBox.h"
#include "ui/ProgramIcon.h"

namespace {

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
    InitCommandLineLanguage("lanvoy");
    const CProgramInfo info{"lanvoy", LANVOY_VERSION, CommandLineText(CLI_LANVOY_HELP)};
    // Answered before the toolkit starts, so that they work without a display.
    for (int i = 1; i < argc; ++i) {
        if (AnswerInfoOption(std::strcmp(argv[i], "-h") == 0 ? "--help" : argv[i], info)) {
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

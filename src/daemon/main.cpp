// lanvoyd: the relay without a window.
#include <QCoreApplication>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "console/ConsoleTexts.h"
#include "console/InfoOptions.h"
#include "console/ServerSettings.h"
#include "console/StandardStreams.h"
#include "daemon/Daemon.h"
#include "console/HeadlessTexts.h"
#include "daemon/LogPriority.h"
#include "daemon/MetricsServer.h"
#include "linux/InstanceMarker.h"
#include "relay/Format.h"
#include "settings/IsValidIP.h"
#include "settings/ModulePath.h"
#include "settings/SettingsPath.h"

namespace {

// The settings file of the lanvoyd.service unit (its --config), which
// --set-server writes unless told otherwise.
#define LANVOYD_SERVICE_SETTINGS "/var/lib/lanvoy/lanvoy.ini"

constexpr char kHelp[] =
    "Usage: lanvoyd [OPTION]...\n"
    "  or:  lanvoyd [--config FILE] --set-server ADDRESS\n"
    "Relay one UDP request/answer exchange across subnets, without a window:\n"
    "requests from clients (UDP 9921 -> 9920) go to the SiteServer, and its\n"
    "answers are broadcast back to the clients (9920 -> 9921).\n"
    "\n"
    "  --config FILE     settings file (default: lanvoy.ini beside the program,\n"
    "                    or ~/.config/lanvoy/lanvoy.ini for an installed program)\n"
    "  --server ADDRESS  store ADDRESS (dotted quad) and put it into service\n"
    "  --set-server ADDRESS\n"
    "                    store ADDRESS (dotted quad) in the settings file and\n"
    "                    exit, without relaying; without --config, in the\n"
    "                    service's file " LANVOYD_SERVICE_SETTINGS
    ".\n"
    "                    Then 'systemctl reload lanvoyd' puts it into service.\n"
    "  --metrics ADDRESS:PORT\n"
    "                    serve the counts for Prometheus at\n"
    "                    http://ADDRESS:PORT/metrics (ADDRESS a dotted quad or\n"
    "                    [IPv6]); nothing listens without it\n"
    "  --help            display this help and exit\n"
    "  --version         output version information and exit\n"
    "\n"
    "The log goes to standard output, and never holds up relaying (lines that\n"
    "cannot leave are dropped and counted). SIGHUP re-reads the settings file,\n"
    "SIGUSR1 prints the counts, SIGTERM and SIGINT stop the relay. Under systemd\n"
    "(Type=notify) it reports readiness, status and liveness.\n"
    "Exit status: 0 after a signal to stop, 1 when no endpoint could be opened or\n"
    "another copy runs (with --set-server: when the file could not be written),\n"
    "2 for a usage error.\n";

constexpr CProgramInfo kInfo{"lanvoyd", LANVOY_VERSION, kHelp};

// The journal's warning mark where standard error is its stream, as for the
// log's failure lines; nothing on a terminal.
const char* ErrorMark() {
    return IsJournalStream(STDERR_FILENO) ? JOURNAL_WARNING_PREFIX : "";
}

int UsageError(const char* pszFormat, const char* pszArg) {
    std::fprintf(stderr, "%slanvoyd: ", ErrorMark());
    std::fprintf(stderr, pszFormat, pszArg);
    std::fprintf(stderr, "\n%sTry 'lanvoyd --help' for more information.\n", ErrorMark());
    return 2;
}

// "--name VALUE" or "--name=VALUE"; true when argv[*pIndex] is that option.
bool TakeValue(const char* pszName, int argc, char** argv, int* pIndex, std::string* pValue,
               bool* pMissing) {
    const char* pszArg = argv[*pIndex];
    const size_t nName = std::strlen(pszName);
    if (std::strncmp(pszArg, pszName, nName) != 0) {
        return false;
    }
    if (pszArg[nName] == '=') {
        *pValue = pszArg + nName + 1;
        return true;
    }
    if (pszArg[nName] != '\0') {
        return false;
    }
    if (*pIndex + 1 >= argc) {
        *pMissing = true;
        return true;
    }
    *pValue = argv[++*pIndex];
    return true;
}

// --set-server: stores the address and says where, or why not. The file
// is the service's state, read by the service's own user: a file made here
// is readable by all (an existing one keeps its owner and mode).
int StoreServer(const std::string& strConfig, const std::string& strServer) {
    umask(022);
    CIniServerSettings settings(strConfig);
    if (const uint32_t nError = settings.WriteServerIP(strServer)) {
        std::fprintf(stderr, "%slanvoyd: %s\n", ErrorMark(),
                     SettingsWriteFailedLine(settings.Location(), nError).c_str());
        return 1;
    }
    std::printf("%s\n", FormatText(TEXT_SETTINGS_STORED, settings.Location().c_str()).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything opens a descriptor: a closed standard stream would
    // lend its number to the signal pipe or a socket.
    OpenClosedStandardStreams();
    // Then at once: a signal sent while the relay starts must not end it.
    InstallSignalHandlers();
    std::string strConfig;
    std::string strServer;
    bool bServer = false;
    bool bSetServer = false;
    CMetricsAddress metrics;
    bool bMetrics = false;
    for (int i = 1; i < argc; ++i) {
        bool bMissing = false;
        std::string strValue;
        if (AnswerInfoOption(argv[i], kInfo)) {
            return 0;
        }
        if (TakeValue("--config", argc, argv, &i, &strValue, &bMissing)) {
            if (bMissing) {
                return UsageError("option '%s' requires an argument", "--config");
            }
            strConfig = strValue;
        } else if (TakeValue("--server", argc, argv, &i, &strValue, &bMissing)) {
            if (bMissing) {
                return UsageError("option '%s' requires an argument", "--server");
            }
            strServer = strValue;
            bServer = true;
        } else if (TakeValue("--set-server", argc, argv, &i, &strValue, &bMissing)) {
            if (bMissing) {
                return UsageError("option '%s' requires an argument", "--set-server");
            }
            strServer = strValue;
            bSetServer = true;
        } else if (TakeValue("--metrics", argc, argv, &i, &strValue, &bMissing)) {
            if (bMissing) {
                return UsageError("option '%s' requires an argument", "--metrics");
            }
            std::string strError;
            if (!ParseMetricsAddress(strValue, &metrics, &strError)) {
                std::fprintf(stderr, "%slanvoyd: invalid metrics address '%s': %s\n", ErrorMark(),
                             strValue.c_str(), strError.c_str());
                std::fprintf(stderr, "%sTry 'lanvoyd --help' for more information.\n", ErrorMark());
                return 2;
            }
            bMetrics = true;
        } else if (argv[i][0] == '-') {
            return UsageError("unrecognized option '%s'", argv[i]);
        } else {
            return UsageError("unexpected argument '%s'", argv[i]);
        }
    }
    if (bServer && bSetServer) {
        return UsageError("options '%s' and '--set-server' exclude each other", "--server");
    }
    if ((bServer || bSetServer) &&
        IsValidIP(strServer.data(), static_cast<int>(strServer.size())) == 0) {
        std::fprintf(stderr,
                     "%slanvoyd: invalid server address '%s' (expected four numbers from 0 to "
                     "255 joined by dots)\n",
                     ErrorMark(), strServer.c_str());
        return 2;
    }
    const bool bConfigGiven = !strConfig.empty();
    if (bSetServer) {
        return StoreServer(bConfigGiven ? strConfig : std::string(LANVOYD_SERVICE_SETTINGS),
                           strServer);
    }
    if (!bConfigGiven) {
        strConfig = SettingsPathFor(GetModuleDir() + "lanvoy.ini");
    }

    QCoreApplication app(argc, argv);
    const EInstanceMarker eMarker = AcquireInstanceMarker();
    if (eMarker == EInstanceMarker::ANOTHER_RUNNING) {
        std::fprintf(stderr, "%slanvoyd: another copy of Lanvoy is already running (marker %s)\n",
                     ErrorMark(), InstanceMarkerPath().c_str());
        return 1;
    }
    if (eMarker == EInstanceMarker::FIRST_COPY) {
        // A window started while this runs can then say what holds the marker.
        MarkInstanceHeadless();
    }
    CDaemon daemon(strConfig, bConfigGiven);
    if (eMarker == EInstanceMarker::UNAVAILABLE) {
        daemon.AddLog(TEXT_INSTANCE_MARKER_UNAVAILABLE);
    }
    if (daemon.Start(bServer ? strServer : std::string(), bMetrics ? &metrics : nullptr) == 0) {
        daemon.Stop();
        return 1;
    }
    return app.exec();
}

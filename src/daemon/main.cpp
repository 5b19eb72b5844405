// lanvoyd: the relay without a window.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>

#include "console/CommandLineLanguage.h"
#include "console/CommandLineTexts.h"
#include "console/ConsoleTexts.h"
#include "console/InfoOptions.h"
#include "console/ServerSettings.h"
#include "console/StandardStreams.h"
#include "daemon/Daemon.h"
#include "daemon/EnvironmentOptions.h"
#include "console/HeadlessTexts.h"
#include "daemon/LogPriority.h"
#include "daemon/MetricsServer.h"
#include "daemon/NameServices.h"
#include "daemon/PortHolder.h"
#include "daemon/SetServer.h"
#include "daemon/StatusCommand.h"
#include "linux/InstanceMarker.h"
#include "relay/Format.h"
#include "settings/IsValidIP.h"
#include "settings/ModulePath.h"
#include "settings/SettingsPath.h"

namespace {

// The journal's warning mark where standard error is its stream, as for the
// log's failure lines; nothing on a terminal.
const char* ErrorMark() {
    return IsJournalStream(STDERR_FILENO) ? JOURNAL_WARNING_PREFIX : "";
}

// A message of one or more lines (already in the user's language) on
// standard error, the program's name in front of the first, each line
// marked for the journal.
void PrintError(const std::string& strText) {
    const char* pszLead = "lanvoyd: ";
    for (size_t nStart = 0; nStart <= strText.size();) {
        const size_t nEnd = std::min(strText.find('\n', nStart), strText.size());
        std::fprintf(stderr, "%s%s%s\n", ErrorMark(), pszLead,
                     strText.substr(nStart, nEnd - nStart).c_str());
        pszLead = "";
        nStart = nEnd + 1;
    }
}

// A usage error: its line (already in the user's language), then the
// pointer to --help; exit status 2.
int UsageError(const std::string& strLine) {
    std::fprintf(stderr, "%slanvoyd: %s\n", ErrorMark(), strLine.c_str());
    std::fprintf(stderr, "%s%s\n", ErrorMark(),
                 FormatText(CommandLineText(CLI_TRY_HELP), "lanvoyd").c_str());
    return 2;
}

int UsageError(const char* pszText, const char* pszArg) {
    return UsageError(FormatText(CommandLineText(pszText), pszArg));
}

// "--name VALUE" or "--name=VALUE"; true when argv[*pIndex] is that option.
bool TakeValue(const char* pszName, int argc, char** argv, int* pIndex, std::string* pValue,
               bool* pMissing) {
    const char* pszArg = argv[*pIndex];
    const size_t nName = std::strlen(pszName);
    // A prefix match is not enough yet: the character after the name decides below. For
    // "--config", the word "--config=a" gives "a", "--config" takes the next word, and "--configs"
    // is no match.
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
    // A value in a word of its own must exist: with argc 2 and the option at index 1 there is
    // none. The result is still true, since the option was recognized, and *pMissing lets main
    // name the real mistake. Otherwise the index moves onto the value, so main's loop steps past
    // it; a value that starts with '-' is taken as it is.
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
        PrintError(StoreFailedText(settings.Location(), nError, geteuid() == 0));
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
    // Before any look-up of a name, user or group.
    KeepNameServicesBuiltIn();
    // The user's locale for everything but numbers, whose text the metrics
    // page and the log give in the one form their readers parse.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    InitCommandLineLanguage("lanvoyd");
    const CProgramInfo info{"lanvoyd", LANVOY_VERSION, CommandLineText(CLI_LANVOYD_HELP)};
    std::string strConfig;
    std::string strServer;
    bool bServer = false;
    bool bSetServer = false;
    CMetricsAddress metrics;
    bool bMetrics = false;
    bool bStatus = false;
    for (int i = 1; i < argc; ++i) {
        bool bMissing = false;
        std::string strValue;
        if (AnswerInfoOption(std::strcmp(argv[i], "-h") == 0 ? "--help" : argv[i], info)) {
            return 0;
        }
        if (TakeValue("--config", argc, argv, &i, &strValue, &bMissing)) {
            if (bMissing) {
                return UsageError(CLI_REQUIRES_ARGUMENT, "--config");
            }
            strConfig = strValue;
        } else if (TakeValue("--server", argc, argv, &i, &strValue, &bMissing)) {
            if (bMissing) {
                return UsageError(CLI_REQUIRES_ARGUMENT, "--server");
            }
            strServer = strValue;
            bServer = true;
        } else if (TakeValue("--set-server", argc, argv, &i, &strValue, &bMissing)) {
            if (bMissing) {
                return UsageError(CLI_REQUIRES_ARGUMENT, "--set-server");
            }
            strServer = strValue;
            bSetServer = true;
        } else if (TakeValue("--metrics", argc, argv, &i, &strValue, &bMissing)) {
            if (bMissing) {
                return UsageError(CLI_REQUIRES_ARGUMENT, "--metrics");
            }
            std::string strError;
            if (!ParseMetricsAddress(strValue, &metrics, &strError)) {
                return UsageError(FormatText(CommandLineText(CLI_INVALID_METRICS), strValue.c_str(),
                                             strError.c_str()));
            }
            bMetrics = true;
        } else if (std::strcmp(argv[i], "--status") == 0) {
            bStatus = true;
        } else if (argv[i][0] == '-') {
            return UsageError(CLI_UNRECOGNIZED_OPTION, argv[i]);
        } else {
            return UsageError(CLI_UNEXPECTED_ARGUMENT, argv[i]);
        }
    }
    // A container's settings, for the relay where the command line leaves
    // them open; --set-server and --status, run in the same container,
    // start no relay.
    if (!bSetServer && !bStatus) {
        CEnvironmentOptions env{bServer, strServer, bMetrics, metrics};
        if (std::string strError; !ReadEnvironmentOptions(std::getenv, &env, &strError)) {
            std::fprintf(stderr, "%slanvoyd: %s\n", ErrorMark(), strError.c_str());
            return 2;
        }
        std::tie(bServer, strServer, bMetrics, metrics) =
            std::tie(env.bServer, env.strServer, env.bMetrics, env.metrics);
    }
    if (bServer && bSetServer) {
        return UsageError(
            FormatText(CommandLineText(CLI_EXCLUDE_EACH_OTHER), "--server", "--set-server"));
    }
    if ((bServer || bSetServer) &&
        IsValidIP(strServer.data(), static_cast<int>(strServer.size())) == 0) {
        std::fprintf(stderr, "%slanvoyd: %s\n", ErrorMark(),
                     FormatText(CommandLineText(CLI_INVALID_SERVER), strServer.c_str()).c_str());
        return 2;
    }
    if (bStatus && (bServer || bSetServer || bMetrics)) {
        return UsageError(FormatText(CommandLineText(CLI_EXCLUDE_EACH_OTHER), "--status",
                                     bServer      ? "--server"
                                     : bSetServer ? "--set-server"
                                                  : "--metrics"));
    }
    if (bStatus) {
        return RunStatusCommand(ControlSocketCandidates(), strConfig, stdout, stderr);
    }
    const bool bConfigGiven = !strConfig.empty();
    if (bSetServer) {
        return StoreServer(bConfigGiven ? strConfig : SetServerDefaultPath(GetModuleDir()),
                           strServer);
    }
    if (!bConfigGiven) {
        strConfig = SettingsPathFor(GetModuleDir() + "lanvoy.ini");
    }

    const EInstanceMarker eMarker = AcquireInstanceMarker();
    if (eMarker == EInstanceMarker::ANOTHER_RUNNING) {
        std::fprintf(
            stderr, "%slanvoyd: %s\n", ErrorMark(),
            FormatText(CommandLineText(CLI_ANOTHER_COPY), InstanceMarkerPath().c_str()).c_str());
        return 1;
    }
    if (eMarker == EInstanceMarker::FIRST_COPY) {
        // A window started while this runs can then say what holds the marker.
        MarkInstanceHeadless();
    }
    // Another relay (the service, run by its own user) holds the ports: the
    // address could not go into service, so it is not stored either.
    CPortHolder holder;
    if (bServer && FindLanvoyPortHolder(&holder)) {
        const long long nPid = holder.nPid;
        if (holder.bService) {
            PrintError(FormatText(CommandLineText(CLI_PORTS_HELD_BY_SERVICE), nPid));
        } else if (holder.strName == "lanvoy") {
            PrintError(FormatText(CommandLineText(CLI_PORTS_HELD_BY_WINDOW), nPid));
        } else {
            PrintError(FormatText(CommandLineText(CLI_PORTS_HELD_BY_RELAY), nPid, nPid, nPid));
        }
        return 1;
    }
    CDaemon daemon(strConfig, bConfigGiven);
    daemon.SetControlPath(ControlSocketPath());
    if (eMarker == EInstanceMarker::UNAVAILABLE) {
        daemon.AddLog(TEXT_INSTANCE_MARKER_UNAVAILABLE);
    }
    if (daemon.Start(bServer ? strServer : std::string(), bMetrics ? &metrics : nullptr) == 0) {
        daemon.Stop();
        return 1;
    }
    daemon.Run();
    return 0;
}

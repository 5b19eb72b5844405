#include "daemon/StatusCommand.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "console/CommandLineLanguage.h"
#include "console/CommandLineTexts.h"
#include "console/ControlProtocol.h"
#include "console/StatusPrintout.h"
#include "linux/ControlClient.h"
#include "relay/Format.h"

namespace {

bool SamePath(const std::string& a, const std::string& b) {
    if (a == b) {
        return true;
    }
    char aReal[PATH_MAX];
    char bReal[PATH_MAX];
    return realpath(a.c_str(), aReal) != nullptr && realpath(b.c_str(), bReal) != nullptr &&
           std::strcmp(aReal, bReal) == 0;
}

void Print(FILE* pOut, const std::string& strPath, const CControlStatus& status) {
    const std::string strHeader =
        FormatText(CommandLineText(CLI_STATUS_HEADER), strPath.c_str(),
                   static_cast<unsigned long long>(status.nUptimeSeconds));
    std::fputs(ComposeStatusPrintout(strHeader, status).c_str(), pOut);
}

}  // namespace

int RunStatusCommand(const std::vector<std::string>& vPaths, const std::string& strConfig,
                     FILE* pOut, FILE* pErr, int nTimeoutMs) {
    std::string strDenied;
    std::string strFailure;
    std::string strLooked;
    for (const std::string& strPath : vPaths) {
        strLooked += (strLooked.empty() ? "" : ", ") + strPath;
        const CControlAnswer ex = AskControlStatus(strPath, 10, nTimeoutMs);
        if (ex.eOutcome == EControlOutcome::ANSWERED && !strConfig.empty() &&
            !SamePath(strConfig, ex.status.strSettings)) {
            continue;
        }
        switch (ex.eOutcome) {
            case EControlOutcome::ANSWERED:
                Print(pOut, strPath, ex.status);
                return STATUS_EXIT_RUNNING;
            case EControlOutcome::DENIED:
                if (strDenied.empty()) {
                    strDenied = FormatText(CommandLineText(CLI_STATUS_DENIED), strPath.c_str());
                }
                break;
            case EControlOutcome::FAILED:
                if (strFailure.empty()) {
                    strFailure = FormatText(CommandLineText(CLI_STATUS_FAILED), strPath.c_str(),
                                            ex.strReason.c_str());
                }
                break;
            default:
                break;
        }
    }
    if (!strDenied.empty() || !strFailure.empty()) {
        std::fprintf(pErr, "lanvoyd: %s\n", (strDenied.empty() ? strFailure : strDenied).c_str());
        return STATUS_EXIT_UNKNOWN;
    }
    if (strConfig.empty()) {
        std::fprintf(
            pErr, "lanvoyd: %s\n",
            FormatText(CommandLineText(CLI_STATUS_NOT_RUNNING), strLooked.c_str()).c_str());
    } else {
        std::fprintf(pErr, "lanvoyd: %s\n",
                     FormatText(CommandLineText(CLI_STATUS_NOT_RUNNING_CONFIG), strConfig.c_str(),
                                strLooked.c_str())
                         .c_str());
    }
    return STATUS_EXIT_NOT_RUNNING;
}

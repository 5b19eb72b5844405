#include "console/StatusPrintout.h"

#include "console/CommandLineLanguage.h"
#include "console/CommandLineTexts.h"
#include "relay/Format.h"

std::string ComposeStatusPrintout(const std::string& strHeader, const CControlStatus& status) {
    std::string str = strHeader + "\n";
    if (status.strServerText.empty()) {
        str += CommandLineText(CLI_STATUS_NO_SERVER);
    } else if (status.strServerAddress.empty() || status.strServerAddress == status.strServerText) {
        str += FormatText(CommandLineText(CLI_STATUS_SERVER), status.strServerText.c_str());
    } else {
        str += FormatText(CommandLineText(CLI_STATUS_SERVER_NAME), status.strServerAddress.c_str(),
                          status.strServerText.c_str());
    }
    str.append("\n")
        .append(FormatText(CommandLineText(CLI_STATUS_SETTINGS), status.strSettings.c_str()))
        .append("\n")
        .append(FormatText(CommandLineText(CLI_STATUS_LINE), status.strStatusText.c_str()))
        .append("\n")
        .append(CommandLineText(CLI_STATUS_COUNTS))
        .append("\n");
    for (const std::string& strCount : status.vCounts) {
        str.append("  ").append(strCount).append("\n");
    }
    str.append(CommandLineText(CLI_STATUS_LAST_LINES)).append("\n");
    for (const std::string& strLine : status.vLog) {
        str.append("  ").append(strLine).append("\n");
    }
    return str;
}

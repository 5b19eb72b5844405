#include "win32/ServiceOptions.h"

#include "console/CommandLineLanguage.h"
#include "console/CommandLineTexts.h"
#include "relay/Format.h"
#include "settings/IsValidIP.h"

namespace {

struct CCommandName {
    const char* pszName;
    EServiceCommand eCommand;
};

constexpr CCommandName kCommands[] = {
    {"--service", EServiceCommand::RUN},
    {"--install-service", EServiceCommand::INSTALL},
    {"--uninstall-service", EServiceCommand::UNINSTALL},
};

constexpr char kServer[] = "--server";

EServiceCommand CommandOf(const std::string& strArg) {
    for (const CCommandName& c : kCommands) {
        if (strArg == c.pszName) {
            return c.eCommand;
        }
    }
    return EServiceCommand::NONE;
}

bool Refuse(CServiceOptions* pOptions, std::string strError) {
    pOptions->strError = std::move(strError);
    return false;
}

}  // namespace

bool ParseServiceOptions(const std::vector<std::string>& vArgs, CServiceOptions* pOptions) {
    *pOptions = CServiceOptions();
    bool bServerGiven = false;
    std::string strCommandArg;
    for (size_t i = 0; i < vArgs.size(); ++i) {
        const std::string& strArg = vArgs[i];
        const EServiceCommand eCommand = CommandOf(strArg);
        if (eCommand != EServiceCommand::NONE) {
            if (pOptions->eCommand != EServiceCommand::NONE && pOptions->eCommand != eCommand) {
                return Refuse(pOptions, FormatText(CommandLineText(CLI_EXCLUDE_EACH_OTHER),
                                                   strCommandArg.c_str(), strArg.c_str()));
            }
            pOptions->eCommand = eCommand;
            strCommandArg = strArg;
        } else if (strArg == kServer || strArg.rfind(std::string(kServer) + "=", 0) == 0) {
            if (strArg == kServer) {
                if (i + 1 >= vArgs.size()) {
                    return Refuse(pOptions,
                                  FormatText(CommandLineText(CLI_REQUIRES_ARGUMENT), kServer));
                }
                pOptions->strServer = vArgs[++i];
            } else {
                pOptions->strServer = strArg.substr(sizeof kServer);
            }
            bServerGiven = true;
        } else {
            return Refuse(pOptions,
                          FormatText(CommandLineText(CLI_UNRECOGNIZED_OPTION), strArg.c_str()));
        }
    }
    if (bServerGiven && pOptions->eCommand != EServiceCommand::INSTALL) {
        return Refuse(pOptions, CommandLineText(CLI_SERVER_ONLY_WITH_INSTALL));
    }
    if (bServerGiven &&
        IsValidIP(pOptions->strServer.data(), static_cast<int>(pOptions->strServer.size())) == 0) {
        return Refuse(pOptions,
                      FormatText(CommandLineText(CLI_INVALID_SERVER), pOptions->strServer.c_str()));
    }
    return true;
}

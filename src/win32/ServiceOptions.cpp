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
    {"--status", EServiceCommand::STATUS},
};

constexpr char kServer[] = "--server";
constexpr char kSetServer[] = "--set-server";

// "--name VALUE" or "--name=VALUE" at vArgs[*pIndex]: true when it is that
// option, *pValue its value; *pMissing where the value is not there.
bool TakeValue(const char* pszName, const std::vector<std::string>& vArgs, size_t* pIndex,
               std::string* pValue, bool* pMissing) {
    const std::string& strArg = vArgs[*pIndex];
    const std::string strName = pszName;
    if (strArg == strName) {
        if (*pIndex + 1 >= vArgs.size()) {
            *pMissing = true;
        } else {
            *pValue = vArgs[++*pIndex];
        }
        return true;
    }
    if (strArg.rfind(strName + "=", 0) == 0) {
        *pValue = strArg.substr(strName.size() + 1);
        return true;
    }
    return false;
}

EServiceCommand CommandOf(const std::string& strArg) {
    for (const CCommandName& c : kCommands) {
        if (strArg == c.pszName) {
            return c.eCommand;
        }
    }
    return EServiceCommand::NONE;
}

// eCommand and strServer keep what was read so far, so after a refusal only strError counts.
bool Refuse(CServiceOptions* pOptions, std::string strError) {
    pOptions->strError = std::move(strError);
    return false;
}

}  // namespace

bool ParseServiceOptions(const std::vector<std::string>& vArgs, CServiceOptions* pOptions) {
    *pOptions = CServiceOptions();
    bool bServerGiven = false;
    std::string strCommandArg;
    // Takes one command, refusing a second, other one.
    auto fnCommand = [&](EServiceCommand eCommand, const char* pszArg) {
        if (pOptions->eCommand != EServiceCommand::NONE && pOptions->eCommand != eCommand) {
            return Refuse(pOptions, FormatText(CommandLineText(CLI_EXCLUDE_EACH_OTHER),
                                               strCommandArg.c_str(), pszArg));
        }
        pOptions->eCommand = eCommand;
        strCommandArg = pszArg;
        return true;
    };
    for (size_t i = 0; i < vArgs.size(); ++i) {
        const std::string& strArg = vArgs[i];
        std::string strValue;
        bool bMissing = false;
        if (const EServiceCommand eCommand = CommandOf(strArg); eCommand != EServiceCommand::NONE) {
            if (!fnCommand(eCommand, strArg.c_str())) {
                return false;
            }
        } else if (TakeValue(kServer, vArgs, &i, &strValue, &bMissing)) {
            if (bMissing) {
                return Refuse(pOptions,
                              FormatText(CommandLineText(CLI_REQUIRES_ARGUMENT), kServer));
            }
            pOptions->strServer = strValue;
            bServerGiven = true;
        } else if (TakeValue(kSetServer, vArgs, &i, &strValue, &bMissing)) {
            if (bMissing) {
                return Refuse(pOptions,
                              FormatText(CommandLineText(CLI_REQUIRES_ARGUMENT), kSetServer));
            }
            if (!fnCommand(EServiceCommand::SET_SERVER, kSetServer)) {
                return false;
            }
            pOptions->strServer = strValue;
        } else {
            return Refuse(pOptions,
                          FormatText(CommandLineText(CLI_UNRECOGNIZED_OPTION), strArg.c_str()));
        }
    }
    if (bServerGiven && pOptions->eCommand != EServiceCommand::INSTALL) {
        return Refuse(pOptions, CommandLineText(CLI_SERVER_ONLY_WITH_INSTALL));
    }
    if ((bServerGiven || pOptions->eCommand == EServiceCommand::SET_SERVER) &&
        IsValidIP(pOptions->strServer.data(), static_cast<int>(pOptions->strServer.size())) == 0) {
        return Refuse(pOptions,
                      FormatText(CommandLineText(CLI_INVALID_SERVER), pOptions->strServer.c_str()));
    }
    return true;
}

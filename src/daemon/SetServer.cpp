#include "daemon/SetServer.h"

#include <cerrno>

#include "console/CommandLineLanguage.h"
#include "console/CommandLineTexts.h"
#include "relay/Format.h"
#include "settings/FileIO.h"
#include "settings/ModulePath.h"
#include "settings/SettingsPath.h"

std::string SetServerDefaultPath(const std::string& strModuleDir) {
    if (IsSystemProgramDirectory(strModuleDir)) {
        return LANVOYD_SERVICE_SETTINGS;
    }
    return SettingsPathFor(strModuleDir + "lanvoy.ini");
}

bool IsServiceSettingsPath(const std::string& strPath) {
    return strPath == LANVOYD_SERVICE_SETTINGS;
}

std::string StoreFailedText(const std::string& strPath, uint32_t nError, bool bRoot) {
    const bool bRights = nError == EACCES || nError == EPERM;
    const std::string strFile = PathForLog(strPath);
    const std::string strReason = SystemErrorText(nError);
    if (bRights && !bRoot) {
        return FormatText(CommandLineText(CLI_STORE_NEEDS_ROOT), strFile.c_str(),
                          strReason.c_str());
    }
    return FormatText(CommandLineText(CLI_STORE_FAILED), strFile.c_str(), strReason.c_str());
}

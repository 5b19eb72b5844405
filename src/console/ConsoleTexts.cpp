/*
 * Fills the two settings-failure templates, each taking the path first and the system's reason
 * second; the path goes in as an argument, so its % signs stay literal.
 */
#include "console/ConsoleTexts.h"

#include "relay/Format.h"
#include "settings/FileIO.h"
#include "settings/ModulePath.h"

std::string SettingsWriteFailedLine(const std::string& strIniPath, uint32_t nError) {
    return FormatText(TEXT_SETTINGS_WRITE_FAILED, PathForLog(strIniPath).c_str(),
                      SystemErrorText(nError).c_str());
}

std::string SettingsReadFailedLine(const std::string& strIniPath, uint32_t nError) {
    return FormatText(TEXT_SETTINGS_READ_FAILED, PathForLog(strIniPath).c_str(),
                      SystemErrorText(nError).c_str());
}

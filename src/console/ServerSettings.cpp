#include "console/ServerSettings.h"

#include "settings/IniFile.h"
#include "settings/PathText.h"
#include "settings/SettingsPath.h"

std::string CIniServerSettings::ReadServerIP() {
    return CIniFile(m_strIniPath).ReadString(INI_SECTION_CONFIG, INI_KEY_SERVER_IP);
}

uint32_t CIniServerSettings::WriteServerIP(const std::string& strIP) {
    // The user's own settings directory may not exist before the first Apply.
    if (const uint32_t nError = CreateDirectories(DirOf(m_strIniPath, PlatformPathRules()))) {
        return nError;
    }
    return CIniFile(m_strIniPath).WriteString(INI_SECTION_CONFIG, INI_KEY_SERVER_IP, strIP);
}

uint32_t CIniServerSettings::TryReadServerIP(std::string* pIP, bool* pFound) {
    return CIniFile(m_strIniPath).TryReadString(INI_SECTION_CONFIG, INI_KEY_SERVER_IP, pIP, pFound);
}

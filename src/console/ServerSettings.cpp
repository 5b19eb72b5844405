#include "console/ServerSettings.h"

#include "settings/FileIO.h"
#include "settings/IniFile.h"
#include "settings/PathText.h"
#include "settings/SettingsPath.h"

std::string CIniServerSettings::ReadServerIP() {
    return CIniFile(m_strIniPath).ReadString(INI_SECTION_CONFIG, INI_KEY_SERVER_IP);
}

uint32_t CIniServerSettings::WriteServerIP(const std::string& strIP) {
    // Checked before any directory is made: a planted link among the
    // folders would have them made wherever it points.
    if (const uint32_t nError = CheckLinksOnPath(m_strIniPath)) {
        return nError;
    }
    // The user's own settings directory may not exist before the first Apply.
    if (const uint32_t nError = CreateDirectories(DirOf(m_strIniPath, PlatformPathRules()))) {
        return nError;
    }
    return CIniFile(m_strIniPath).WriteString(INI_SECTION_CONFIG, INI_KEY_SERVER_IP, strIP);
}

uint32_t CIniServerSettings::TryReadServerIP(std::string* pIP, bool* pFound) {
    return CIniFile(m_strIniPath).TryReadString(INI_SECTION_CONFIG, INI_KEY_SERVER_IP, pIP, pFound);
}

#include "console/ServerSettings.h"

#include "settings/IniFile.h"

std::string CIniServerSettings::ReadServerIP() {
    return CIniFile(m_strIniPath).ReadString(INI_SECTION_CONFIG, INI_KEY_SERVER_IP);
}

uint32_t CIniServerSettings::WriteServerIP(const std::string& strIP) {
    return CIniFile(m_strIniPath).WriteString(INI_SECTION_CONFIG, INI_KEY_SERVER_IP, strIP);
}

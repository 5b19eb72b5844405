// CIniFile reads and writes one key of a profile (INI) file by path. It
// holds no open file and caches nothing: every call goes to the file.
//
// ReadString gives the key's value, at most INI_VALUE_MAX_BYTES bytes of it,
// or the empty string when the file, the section or the key is missing, and
// also when the file cannot be trusted (not a regular file, unreadable, or
// larger than SETTINGS_FILE_MAX_BYTES).
//
// WriteString sets the key, creating the file and the section as needed and
// keeping every other line of the file as it was. It returns 0 or the
// system's error code; a failed write leaves the previous file exactly as it
// was (see ReplaceFileContents). An existing file that cannot be read is
// not overwritten: its contents would be lost. The old file is read, and
// the new one written, through one open folder (EditFileContents), so the
// lines kept are always those of the file that is replaced.
#pragma once

#include <cstdint>
#include <string>

inline constexpr size_t INI_VALUE_MAX_BYTES = 259;

class CIniFile {
public:
    explicit CIniFile(std::string strPath) : m_strPath(std::move(strPath)) {}

    std::string ReadString(const std::string& strSection, const std::string& strKey) const;
    // The same, but a file that cannot be read (or does not exist) gives its
    // error code instead of the empty string; *pFound, when given, tells
    // whether the key is there.
    uint32_t TryReadString(const std::string& strSection, const std::string& strKey,
                           std::string* pValue, bool* pFound = nullptr) const;
    uint32_t WriteString(const std::string& strSection, const std::string& strKey,
                         const std::string& strValue) const;

private:
    std::string m_strPath;
};

// The one persistent setting: the server address, in [Config] SiteServerIP.
inline constexpr char INI_SECTION_CONFIG[] = "Config";
inline constexpr char INI_KEY_SERVER_IP[] = "SiteServerIP";

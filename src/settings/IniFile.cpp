#include "settings/IniFile.h"

#include "settings/FileIO.h"
#include "settings/IniText.h"

namespace {

bool HasLineBreak(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

#ifdef _WIN32
constexpr char kNewline[] = "\r\n";
#else
constexpr char kNewline[] = "\n";
#endif

}  // namespace

std::string CIniFile::ReadString(const std::string& strSection, const std::string& strKey) const {
    std::string strText;
    if (ReadWholeFile(m_strPath, SETTINGS_FILE_MAX_BYTES, &strText) != 0) {
        return std::string();
    }
    std::string strValue = IniGetValue(strText, strSection, strKey);
    if (strValue.size() > INI_VALUE_MAX_BYTES) {
        strValue.resize(INI_VALUE_MAX_BYTES);
    }
    return strValue;
}

uint32_t CIniFile::WriteString(const std::string& strSection, const std::string& strKey,
                               const std::string& strValue) const {
    // A line break would let a value write lines of its own.
    if (HasLineBreak(strSection) || HasLineBreak(strKey) || HasLineBreak(strValue) ||
        strSection.find(']') != std::string::npos || strKey.find('=') != std::string::npos) {
        return InvalidArgumentError();
    }
    std::string strText;
    const uint32_t nReadError = ReadWholeFile(m_strPath, SETTINGS_FILE_MAX_BYTES, &strText);
    if (nReadError != 0 && !IsNoSuchFile(nReadError)) {
        return nReadError;
    }
    return ReplaceFileContents(m_strPath,
                               IniSetValue(strText, strSection, strKey, strValue, kNewline));
}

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
    std::string strValue;
    // The error code is dropped; pValue was cleared first, so a failure yields "".
    TryReadString(strSection, strKey, &strValue);
    return strValue;
}

uint32_t CIniFile::TryReadString(const std::string& strSection, const std::string& strKey,
                                 std::string* pValue, bool* pFound) const {
    pValue->clear();
    if (pFound != nullptr) {
        *pFound = false;
    }
    std::string strText;
    if (const uint32_t nError = ReadWholeFile(m_strPath, SETTINGS_FILE_MAX_BYTES, &strText)) {
        return nError;
    }
    *pValue = IniGetValue(strText, strSection, strKey, pFound);
    // A longer value is cut without an error: 400 bytes come back as the first 259.
    if (pValue->size() > INI_VALUE_MAX_BYTES) {
        pValue->resize(INI_VALUE_MAX_BYTES);
    }
    return 0;
}

uint32_t CIniFile::WriteString(const std::string& strSection, const std::string& strKey,
                               const std::string& strValue) const {
    // A line break would let a value write lines of its own.
    if (HasLineBreak(strSection) || HasLineBreak(strKey) || HasLineBreak(strValue) ||
        strSection.find(']') != std::string::npos || strKey.find('=') != std::string::npos) {
        return InvalidArgumentError();
    }
    return EditFileContents(m_strPath, SETTINGS_FILE_MAX_BYTES, [&](const std::string& strText) {
        return IniSetValue(strText, strSection, strKey, strValue, kNewline);
    });
}

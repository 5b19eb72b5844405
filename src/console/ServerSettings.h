// Where the console keeps the server address between runs. An interface so
// that the window's logic can be tested without files; CIniServerSettings
// keeps it in [Config] SiteServerIP of the settings file, opening the file
// afresh for each read and each write.
#pragma once

#include <cstdint>
#include <string>

class IServerSettings {
public:
    virtual ~IServerSettings() = default;
    // The stored address text, as it is; empty when none is stored.
    virtual std::string ReadServerIP() = 0;
    // 0, or the system's error code when the address could not be stored.
    virtual uint32_t WriteServerIP(const std::string& strIP) = 0;
    // Where it is stored, for the operator.
    virtual std::string Location() = 0;
};

class CIniServerSettings : public IServerSettings {
public:
    explicit CIniServerSettings(std::string strIniPath) : m_strIniPath(std::move(strIniPath)) {}
    std::string ReadServerIP() override;
    uint32_t WriteServerIP(const std::string& strIP) override;
    std::string Location() override { return m_strIniPath; }

    // Like ReadServerIP, but tells an unreadable (or missing) file apart
    // from an empty value: 0, or the system's error code. *pFound, when
    // given, tells whether a readable file holds the key at all.
    uint32_t TryReadServerIP(std::string* pIP, bool* pFound = nullptr);

private:
    std::string m_strIniPath;
};

#include "console/HeadlessStart.h"

#include "console/ConsoleTexts.h"
#include "console/HeadlessTexts.h"
#include "relay/Format.h"
#include "settings/FileIO.h"

namespace {

void LogServerInService(CRelayCore* pCore) {
    const std::string& strIP = pCore->Engine().GetServerIP();
    pCore->Log().AddLog(strIP.empty() ? std::string(TEXT_SERVER_IP_CLEARED)
                                      : FormatText(TEXT_SERVER_IP_IN_SERVICE, strIP.c_str()));
}

// The stored address at start, judged as every path judges it; none where
// the file cannot give one.
void ReadAtStart(CRelayCore* pCore, const CHeadlessOptions& options) {
    CIniServerSettings& settings = pCore->SettingsFile();
    CActivityLog& log = pCore->Log();
    std::string strIP;
    const uint32_t nError = settings.TryReadServerIP(&strIP);
    // No file yet is the normal first start, unless the file was named: then
    // a wrong path is the likelier cause; the service names its own file,
    // which is missing until the first address is set. Anything else
    // deserves its reason.
    if (IsNoSuchFile(nError)) {
        if (options.bServiceFile) {
            log.AddLog(FormatText(TEXT_SETTINGS_NOT_YET_SET, settings.Location().c_str()));
        } else if (options.bConfigGiven) {
            log.AddLog(FormatText(TEXT_SETTINGS_MISSING, settings.Location().c_str()));
        }
    } else if (nError != 0) {
        log.AddLog(FormatText(TEXT_SETTINGS_READ_FAILED_AT_START, settings.Location().c_str(),
                              SystemErrorText(nError).c_str()));
    }
    pCore->Engine().SetServerIP(nError == 0 && pCore->TakesStoredServerIP(strIP) ? strIP
                                                                                 : std::string());
}

void LogSettingsInUse(CRelayCore* pCore) {
    const std::string strFile = pCore->SettingsFile().Location();
    const std::string& strIP = pCore->Engine().GetServerIP();
    pCore->Log().AddLog(strIP.empty()
                            ? FormatText(TEXT_SETTINGS_IN_USE_NO_SERVER, strFile.c_str())
                            : FormatText(TEXT_SETTINGS_IN_USE, strFile.c_str(), strIP.c_str()));
}

}  // namespace

int StartHeadless(CRelayCore* pCore, const CHeadlessOptions& options) {
    pCore->Engine().ResetCounters();
    if (!options.strServer.empty()) {
        ApplyHeadless(pCore, options.strServer);
    } else {
        ReadAtStart(pCore, options);
    }
    LogSettingsInUse(pCore);
    // Warnings that belong to the start go here: after the line that tells
    // the address in service, before the endpoints' start-up lines.
    pCore->OpenEndpoints();
    return pCore->OpenEndpointCount();
}

void ApplyHeadless(CRelayCore* pCore, const std::string& strIP) {
    if (pCore->ApplyServerAddress(strIP) == 0) {
        pCore->Log().AddLog(FormatText(TEXT_SETTINGS_STORED, pCore->Settings().Location().c_str()));
    }
    LogServerInService(pCore);
}

void ReloadHeadless(CRelayCore* pCore) {
    CIniServerSettings& settings = pCore->SettingsFile();
    CActivityLog& log = pCore->Log();
    std::string strIP;
    bool bFound = false;
    if (const uint32_t nError = settings.TryReadServerIP(&strIP, &bFound)) {
        log.AddLog(SettingsReadFailedLine(settings.Location(), nError));
        return;
    }
    if (!bFound) {
        // A file cut short or replaced by one without the key: relaying goes
        // on to the address in service. An empty value clears it.
        log.AddLog(FormatText(TEXT_SETTINGS_NO_ADDRESS, settings.Location().c_str()));
        return;
    }
    if (!pCore->TakesStoredServerIP(strIP)) {
        return;
    }
    if (strIP != pCore->Engine().GetServerIP()) {
        pCore->Engine().SetServerIP(strIP);
        log.AddLog(TEXT_SERVER_IP_UPDATED);
        LogServerInService(pCore);
    }
}

std::string ComposeServiceStatusText(const std::string& strStatus, const std::string& strServerIP) {
    return strServerIP.empty()
               ? FormatText(TEXT_SERVICE_STATUS_NO_SERVER, strStatus.c_str())
               : FormatText(TEXT_SERVICE_STATUS, strStatus.c_str(), strServerIP.c_str());
}

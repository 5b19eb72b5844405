#include "console/RelayCore.h"

#include "console/ConsoleTexts.h"
#include "relay/Format.h"
#include "settings/IsValidIP.h"

CRelayCore::CRelayCore(const CRelayCoreParts& parts)
    : m_pClock(parts.pClock ? parts.pClock : &m_systemClock),
      m_settingsFile(parts.strSettingsPath),
      m_pSettings(parts.pSettings ? parts.pSettings : &m_settingsFile),
      m_log(parts.pList, m_pClock),
      m_resolver(parts.fnLookup),
      m_serverLeg(parts.fnRouteQuery),
      m_engine(&m_log, parts.pStatus, &m_resolver, &m_own),
      m_pLayer(parts.pLayer),
      m_pClient(parts.pClient),
      m_pServer(parts.pServer) {
    m_engine.SetServerLeg(&m_serverLeg);
    m_engine.SetEndpoints(m_pClient, m_pServer);
    for (IOpenableEndpoint* pEndpoint : {m_pClient, m_pServer}) {
        pEndpoint->SetOwner(&m_engine);
        pEndpoint->SetBatch(&m_batch);
    }
    if (parts.fnPostWake) {
        m_resolver.SetWake(parts.fnPostWake);
    }
}

CRelayCore::~CRelayCore() {
    CloseEndpoints();
    for (IOpenableEndpoint* pEndpoint : {m_pClient, m_pServer}) {
        pEndpoint->SetOwner(nullptr);
        pEndpoint->SetBatch(nullptr);
    }
}

bool CRelayCore::OpenEndpoints() {
    return OpenRelayEndpoints(m_pLayer, m_pClient, m_pServer, m_engine.GetServerIP(), &m_log);
}

void CRelayCore::CloseEndpoints() {
    CloseRelayEndpoints(m_pClient, m_pServer);
}

int CRelayCore::OpenEndpointCount() const {
    return (m_pClient->LocalPort() != 0 ? 1 : 0) + (m_pServer->LocalPort() != 0 ? 1 : 0);
}

uint32_t CRelayCore::ApplyServerAddress(const std::string& strIP) {
    const uint32_t nError = m_pSettings->WriteServerIP(strIP);
    m_engine.SetServerIP(strIP);
    m_log.AddLog(TEXT_SERVER_IP_UPDATED);
    if (nError != 0) {
        m_log.AddLog(SettingsWriteFailedLine(m_pSettings->Location(), nError));
    }
    return nError;
}

bool CRelayCore::TakesStoredServerIP(const std::string& strIP) {
    if (!IsMalformedAddress(strIP)) {
        return true;
    }
    m_log.AddLog(
        FormatText(TEXT_SETTINGS_INVALID_ADDRESS, m_pSettings->Location().c_str(), strIP.c_str()));
    return false;
}

CRelayStats CRelayCore::GetStats() const {
    CRelayStats stats;
    stats.nRequestsRelayed = static_cast<uint32_t>(m_engine.GetClientPackets());
    stats.nAnswersRelayed = static_cast<uint32_t>(m_engine.GetServerPackets());
    stats.strServerText = m_engine.GetServerIP();
    return stats;
}

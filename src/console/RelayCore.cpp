/*
 * Wires the engine to its log, resolver, settings, timer and endpoints, then passes on the few
 * operations a front end needs. Datagrams go from an endpoint straight to the engine, its owner;
 * the core steps in for opening, closing, address changes and snapshots. The destructor closes the
 * endpoints before it takes owner and batch from them, while the engine still exists.
 */
#include "console/RelayCore.h"

#include <algorithm>
#include <chrono>

#include "console/ConsoleTexts.h"
#include "relay/NetAddress.h"
#include "relay/Format.h"
#include "settings/IsValidIP.h"

CRelayCore::CRelayCore(const CRelayCoreParts& parts)
    : m_pClock(parts.pClock ? parts.pClock : &m_systemClock),
      m_settingsFile(parts.strSettingsPath),
      m_pSettings(parts.pSettings ? parts.pSettings : &m_settingsFile),
      m_frontEndTimer(parts.fnArmTimer),
      m_log(parts.pList, m_pClock),
      m_resolver(parts.fnLookup),
      m_serverLeg(parts.fnRouteQuery),
      m_engine(&m_log, parts.pStatus, &m_resolver, &m_own),
      m_pLayer(parts.pLayer),
      m_pClient(parts.pClient),
      m_pServer(parts.pServer),
      m_fnAddStats(parts.fnAddStats) {
    m_engine.SetServerLeg(&m_serverLeg);
    m_engine.SetEndpoints(m_pClient, m_pServer);
    // A test's timer wins over the front end's; with neither, no timer is set.
    if (parts.pTimer != nullptr) {
        m_engine.SetTimer(parts.pTimer);
    } else if (parts.fnArmTimer) {
        m_engine.SetTimer(&m_frontEndTimer);
    }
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
    // Done whatever the write returned, so a read-only settings file does not keep the address
    // from being used; the failure line follows the update line.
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

IRelayTimer::TimePoint CRelayCore::CFrontEndTimer::Now() {
    return std::chrono::steady_clock::now();
}

int64_t CRelayCore::CFrontEndTimer::UnixMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void CRelayCore::CFrontEndTimer::WakeAt(TimePoint tWhen) {
    // Rounded up, so that the wake-up never comes before the time asked.
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(tWhen - Now()).count();
    // A time already past gives a negative delay and becomes 0. The upper bound, 24 hours or
    // 86,400,000 ms, fits an int, so the cast cannot overflow.
    m_fnArm(static_cast<int>(std::clamp<decltype(delay)>(delay, 0, 24 * 3600 * 1000)));
}

CRelayStats CRelayCore::GetStats() const {
    CRelayStats stats = m_engine.Stats();
    const IOpenableEndpoint* aEndpoints[RELAY_EP_COUNT] = {m_pClient, m_pServer};
    for (int i = 0; i < RELAY_EP_COUNT; ++i) {
        // A negative size becomes 0 before the cast; unsigned, -1 would turn into a value near
        // 1.8e19.
        stats.aReceiveBufferBytes[i] =
            static_cast<uint64_t>(std::max(aEndpoints[i]->ReceiveBufferGranted(), 0));
        aEndpoints[i]->AddStats(static_cast<ERelayEndpointIndex>(i), &stats);
    }
    m_resolver.CountLookups(&stats.nLookupsResolved, &stats.nLookupsFailed);
    stats.strServerText = m_engine.GetServerIP();
    uint32_t nAddr = 0;
    // A host name without a known address leaves strServerAddress as it was, while strServerText
    // still names it.
    if (!stats.strServerText.empty() && m_engine.KnownServerAddress(&nAddr)) {
        stats.strServerAddress = AddrToText(nAddr);
    }
    // Runs last, so the front end's function gets the snapshot with the other counters filled in.
    if (m_fnAddStats) {
        m_fnAddStats(&stats);
    }
    return stats;
}

#include "relay/RelayEngine.h"

#include "relay/Format.h"
#include "relay/LabelText.h"
#include "relay/NetAddress.h"
#include "relay/RelayTexts.h"

CRelayEngine::CRelayEngine(IRelayLog* pLog, IStatusLine* pStatus, IHostResolver* pResolver,
                           IOwnAddresses* pOwn)
    : m_pLog(pLog), m_pStatus(pStatus), m_pResolver(pResolver), m_pOwn(pOwn) {}

void CRelayEngine::SetEndpoints(IRelayEndpoint* pClient, IRelayEndpoint* pServer) {
    m_pClient = pClient;
    m_pServer = pServer;
    const uint32_t nAddr = m_nFilterAddr;
    m_nFilterAddr = 0;
    FilterServer(nAddr);
    TellServerLeg();
}

void CRelayEngine::SetServerLeg(CServerLeg* pLeg) {
    m_pLeg = pLeg;
    if (m_pLeg != nullptr) {
        m_pLeg->SetServer(m_nFilterAddr);
    }
    TellServerLeg();
}

void CRelayEngine::TellServerLeg() {
    if (m_pClient != nullptr) {
        m_pClient->SetServerLeg(m_pLeg != nullptr ? m_pLeg->ExcludedIndex() : 0);
    }
}

bool CRelayEngine::CameByServerLeg() {
    if (m_pLeg == nullptr) {
        return false;
    }
    if (m_pLeg->Refresh()) {
        TellServerLeg();
    }
    return m_pLeg->DropsRequestBy(m_pClient->ArrivalInterface());
}

void CRelayEngine::FilterServer(uint32_t nAddr) {
    if (nAddr == m_nFilterAddr) {
        return;
    }
    m_nFilterAddr = nAddr;
    if (m_pServer != nullptr) {
        m_pServer->ReceiveOnlyFrom(nAddr, nAddr != 0 ? SERVER_PORT : 0);
    }
    if (m_pLeg != nullptr && m_pLeg->SetServer(nAddr)) {
        TellServerLeg();
    }
}

void CRelayEngine::ResetCounters() {
    m_nClientPackets = 0;
    m_nServerPackets = 0;
}

void CRelayEngine::SetServerIP(const std::string& strServerIP) {
    if (strServerIP != m_strServerIP) {
        FailWaiting();  // they were logged for the old address
        m_bNameFailing = false;
    }
    m_strServerIP = strServerIP;
    // Four decimal groups are read as decimal even with leading zeros, so
    // that the address requests go to is the one the address check approved,
    // and answers from it are recognised.
    m_bServerIsAddress = ParseDottedDecimal(m_strServerIP, &m_nServerAddr) ||
                         ConvertInetText(m_strServerIP, &m_nServerAddr);
    if (!m_strServerIP.empty() && !m_bServerIsAddress && m_pResolver != nullptr) {
        AskResolver();  // the first request should find the lookup done
    } else {
        FilterServer(m_bServerIsAddress ? m_nServerAddr : 0);
    }
}

CHostAnswer CRelayEngine::AskResolver() {
    const CHostAnswer answer = m_pResolver->Resolve(m_strServerIP);
    FilterServer(answer.bKnown ? answer.nAddr : 0);
    if (answer.bFailing != m_bNameFailing && (answer.bFailing || answer.bKnown)) {
        m_bNameFailing = answer.bFailing;
        if (m_pLog != nullptr) {
            const std::string strAddr = AddrToText(answer.nAddr);
            if (!answer.bFailing) {
                m_pLog->AddLog(
                    FormatText(TEXT_NAME_RESOLVED_AGAIN, m_strServerIP.c_str(), strAddr.c_str()));
            } else if (answer.bKnown) {
                m_pLog->AddLog(
                    FormatText(TEXT_NAME_UNRESOLVED_STALE, m_strServerIP.c_str(), strAddr.c_str()));
            } else {
                m_pLog->AddLog(FormatText(TEXT_NAME_UNRESOLVED, m_strServerIP.c_str()));
            }
        }
    }
    return answer;
}

CHostAnswer CRelayEngine::ServerAnswer() {
    CHostAnswer answer;
    if (m_strServerIP.empty()) {
        return answer;
    }
    if (m_bServerIsAddress) {
        answer.bKnown = true;
        answer.nAddr = m_nServerAddr;
        return answer;
    }
    return m_pResolver != nullptr ? AskResolver() : answer;
}

bool CRelayEngine::ResolveServer(uint32_t* pAddr) {
    const CHostAnswer answer = ServerAnswer();
    if (answer.bKnown) {
        *pAddr = answer.nAddr;
    }
    return answer.bKnown;
}

bool CRelayEngine::FlushWaiting() {
    if (m_qWaiting.empty()) {
        return false;
    }
    const CHostAnswer answer = ServerAnswer();
    const IHostResolver::TimePoint tNow =
        m_pResolver != nullptr ? m_pResolver->Now() : IHostResolver::TimePoint::max();
    bool bAny = false;
    while (!m_qWaiting.empty()) {
        const CWaitingRequest& w = m_qWaiting.front();
        if (answer.bKnown && m_pServer != nullptr) {
            m_pServer->SendTo(w.record.Data(), RELAY_RECORD_SIZE, answer.nAddr, SERVER_PORT);
        } else if (!answer.bKnown && answer.bLookingUp && m_pServer != nullptr &&
                   tNow < w.tDeadline) {
            break;  // still in time, and the lookup may yet find the address
        }
        // Sent, or a failed send: counted either way.
        m_qWaiting.pop_front();
        Count(&m_nClientPackets);
        bAny = true;
    }
    if (bAny && !m_qWaiting.empty()) {
        m_pResolver->WakeAt(m_qWaiting.front().tDeadline);  // the new first one's time
    }
    return bAny;
}

void CRelayEngine::FailWaiting() {
    if (m_qWaiting.empty()) {
        return;
    }
    while (!m_qWaiting.empty()) {
        m_qWaiting.pop_front();
        Count(&m_nClientPackets);
    }
    ShowStatus();
}

void CRelayEngine::OnResolverWake() {
    if (m_strServerIP.empty() || m_bServerIsAddress || m_pResolver == nullptr) {
        return;
    }
    if (m_qWaiting.empty()) {
        AskResolver();  // logs a change of the name's state without waiting for traffic
        return;
    }
    if (FlushWaiting()) {
        ShowStatus();
    }
    // The resolver keeps one wake-up and drops it once it has come: the first
    // request still waiting asks again even when nothing left the queue, for
    // the wake-up may have been one for a request that is gone.
    if (!m_qWaiting.empty()) {
        m_pResolver->WakeAt(m_qWaiting.front().tDeadline);
    }
}

std::string ComposeStatusText(int32_t nClientPackets, int32_t nServerPackets) {
    return FormatText(TEXT_STATUS, nClientPackets, nServerPackets);
}

void CRelayEngine::ShowStatus() {
    if (m_pStatus != nullptr) {
        m_pStatus->SetStatusCounts(m_nClientPackets, m_nServerPackets);
    }
}

bool CRelayEngine::IsOwnDatagram(uint32_t nAddr, uint16_t nPort, const IRelayEndpoint* pOther) {
    if (pOther == nullptr || m_pOwn == nullptr) {
        return false;
    }
    const uint16_t nOtherPort = pOther->LocalPort();
    return nOtherPort != 0 && nPort == nOtherPort && m_pOwn->IsOwnAddress(nAddr);
}

void CRelayEngine::Count(int32_t* pCounter) {
    // Wraps like the 32-bit counter it is, without overflowing a signed int.
    *pCounter = static_cast<int32_t>(static_cast<uint32_t>(*pCounter) + 1u);
}

void CRelayEngine::LogRelayed(bool bRequest) {
    if (m_pLog == nullptr) {
        return;
    }
    AssignLabelLogText(&m_strLabelText, m_record.Label());
    AssignFormatText(&m_strLogLine, bRequest ? TEXT_LOG_REQUEST : TEXT_LOG_ANSWER,
                     m_strLabelText.c_str(), m_strServerIP.c_str());
    m_pLog->AddLog(m_strLogLine);
}

void CRelayEngine::RelayRequest() {
    LogRelayed(true);
    FlushWaiting();  // those that came earlier leave first
    const CHostAnswer answer = ServerAnswer();
    if (m_pServer != nullptr && answer.bKnown && m_qWaiting.empty()) {
        m_pServer->SendTo(m_record.Data(), RELAY_RECORD_SIZE, answer.nAddr, SERVER_PORT);
        Count(&m_nClientPackets);
    } else if (m_pServer != nullptr && !answer.bKnown && answer.bLookingUp &&
               m_qWaiting.size() < HOST_WAIT_MAX) {
        const IHostResolver::TimePoint tDeadline =
            m_pResolver->Now() + std::chrono::milliseconds(HOST_WAIT_MS);
        m_qWaiting.push_back({m_record, tDeadline});
        if (m_qWaiting.size() == 1) {
            m_pResolver->WakeAt(tDeadline);
        }
    } else {
        Count(&m_nClientPackets);  // a failed send
    }
}

void CRelayEngine::OnSocketReceive(IRelayEndpoint* pEndpoint) {
    if (pEndpoint == nullptr || (pEndpoint != m_pClient && pEndpoint != m_pServer)) {
        return;
    }
    uint32_t nSenderAddr = 0;
    uint16_t nSenderPort = 0;
    const int nReceived =
        pEndpoint->ReceiveFrom(m_aBuffer, RECV_BUFFER_SIZE, &nSenderAddr, &nSenderPort);
    if (nReceived <= 0 || nReceived > RECV_BUFFER_SIZE) {
        return;
    }
    m_record.Assign(m_aBuffer, static_cast<size_t>(nReceived));

    if (pEndpoint == m_pClient) {
        if (nSenderPort == CLIENT_PORT && !m_strServerIP.empty() &&
            !IsOwnDatagram(nSenderAddr, nSenderPort, m_pServer)) {
            if (CameByServerLeg()) {
                // Not relayed (RELAY_DROP_SERVER_LEG): the server heard it.
            } else {
                RelayRequest();
            }
        }
    } else {
        uint32_t nServerAddr = 0;
        if (nSenderPort == SERVER_PORT && ResolveServer(&nServerAddr) &&
            nSenderAddr == nServerAddr && !IsOwnDatagram(nSenderAddr, nSenderPort, m_pClient)) {
            LogRelayed(false);
            if (m_pClient != nullptr) {
                m_pClient->SendTo(m_record.Data(), RELAY_RECORD_SIZE, RELAY_BROADCAST_ADDR,
                                  CLIENT_PORT);
            }
            Count(&m_nServerPackets);
        }
    }

    ShowStatus();
}

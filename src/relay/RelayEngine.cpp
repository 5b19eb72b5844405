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
}

void CRelayEngine::ResetCounters() {
    m_nClientPackets = 0;
    m_nServerPackets = 0;
}

void CRelayEngine::SetServerIP(const std::string& strServerIP) {
    m_strServerIP = strServerIP;
    // Four decimal groups are read as decimal even with leading zeros, so
    // that the address requests go to is the one the address check approved,
    // and answers from it are recognised.
    m_bServerIsAddress = ParseDottedDecimal(m_strServerIP, &m_nServerAddr) ||
                         ConvertInetText(m_strServerIP, &m_nServerAddr);
}

bool CRelayEngine::ResolveServer(uint32_t* pAddr) {
    if (m_strServerIP.empty()) {
        return false;
    }
    if (m_bServerIsAddress) {
        *pAddr = m_nServerAddr;
        return true;
    }
    return m_pResolver != nullptr && m_pResolver->Resolve(m_strServerIP, pAddr);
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
            if (m_pLog != nullptr) {
                m_pLog->AddLog(FormatText(TEXT_LOG_REQUEST,
                                          LabelToLogText(m_record.Label()).c_str(),
                                          m_strServerIP.c_str()));
            }
            uint32_t nServerAddr = 0;
            if (m_pServer != nullptr && ResolveServer(&nServerAddr)) {
                m_pServer->SendTo(m_record.Data(), RELAY_RECORD_SIZE, nServerAddr, SERVER_PORT);
            }
            Count(&m_nClientPackets);
        }
    } else {
        uint32_t nServerAddr = 0;
        if (nSenderPort == SERVER_PORT && ResolveServer(&nServerAddr) &&
            nSenderAddr == nServerAddr && !IsOwnDatagram(nSenderAddr, nSenderPort, m_pClient)) {
            if (m_pLog != nullptr) {
                m_pLog->AddLog(FormatText(TEXT_LOG_ANSWER, LabelToLogText(m_record.Label()).c_str(),
                                          m_strServerIP.c_str()));
            }
            if (m_pClient != nullptr) {
                m_pClient->SendTo(m_record.Data(), RELAY_RECORD_SIZE, RELAY_BROADCAST_ADDR,
                                  CLIENT_PORT);
            }
            Count(&m_nServerPackets);
        }
    }

    if (m_pStatus != nullptr) {
        m_pStatus->SetStatusText(FormatText(TEXT_STATUS, m_nClientPackets, m_nServerPackets));
    }
}

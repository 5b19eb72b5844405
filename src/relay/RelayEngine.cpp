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
    // FilterServer ignores an address equal to m_nFilterAddr, so the field is cleared first;
    // otherwise a new server-facing endpoint would not be told the address already in service. The
    // leg is told afterwards in any case, because the client-facing endpoint may be new too.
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
    // Refresh comes before the question, so a route that has moved counts for this very request
    // and the client-facing endpoint hears of it first. m_pClient is not null here: the caller has
    // just read from it.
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
    WarnIfOwnServer(nAddr);
    if (m_pServer != nullptr) {
        m_pServer->ReceiveOnlyFrom(nAddr, nAddr != 0 ? SERVER_PORT : 0);
    }
    if (m_pLeg != nullptr && m_pLeg->SetServer(nAddr)) {
        TellServerLeg();
    }
}

void CRelayEngine::WarnIfOwnServer(uint32_t nAddr) {
    // SetEndpoints hands the same address in again: that is no new address.
    if (nAddr != 0 && nAddr == m_nOwnWarnedAddr) {
        return;
    }
    m_nOwnWarnedAddr = 0;
    if (nAddr == 0 || m_pOwn == nullptr || !m_pOwn->IsOwnAddress(nAddr)) {
        return;
    }
    m_nOwnWarnedAddr = nAddr;
    if (m_pLog != nullptr) {
        m_pLog->AddLog(FormatText(TEXT_SERVER_IS_OWN_ADDRESS, m_strServerIP.c_str()));
    }
}

void CRelayEngine::SetCounters(uint64_t nRequests, uint64_t nAnswers) {
    m_stats.nRequestsRelayed = nRequests;
    m_stats.nAnswersRelayed = nAnswers;
}

void CRelayEngine::SetServerIP(const std::string& strServerIP) {
    if (strServerIP != m_strServerIP) {
        FailWaiting(RELAY_UNSENT_WAIT_EXPIRED);  // they were logged for the old address
        m_bNameFailing = false;
        // Answers from the old server are not awaited any more; a new one
        // is watched from its first request.
        m_bAwaiting = false;
        m_bSilentLogged = false;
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
    // Only a definite state counts as a change. After a failure, an answer that is neither failing
    // nor known leaves m_bNameFailing set, so the success that follows is still logged. A first
    // success finds the flag false and logs nothing.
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
    // Each deadline is the arrival time plus the same HOST_WAIT_MS, so the front one is the
    // earliest and the loop can stop there. With requests at 0 and 600 ms, a lookup still running
    // and a wake-up at 1000 ms, the first is given up and the second, due at 1600 ms, ends the
    // loop.
    while (!m_qWaiting.empty()) {
        const CWaitingRequest& w = m_qWaiting.front();
        if (answer.bKnown && m_pServer != nullptr) {
            SendRequest(w.record, answer.nAddr);
        } else if (!answer.bKnown && answer.bLookingUp && m_pServer != nullptr &&
                   tNow < w.tDeadline) {
            break;  // still in time, and the lookup may yet find the address
        } else {
            Unsent(answer.bLookingUp ? RELAY_UNSENT_WAIT_EXPIRED : RELAY_UNSENT_UNRESOLVED);
        }
        // Sent, or a failed send: counted either way.
        m_qWaiting.pop_front();
        ++m_stats.nRequestsRelayed;
        bAny = true;
    }
    if (bAny && !m_qWaiting.empty()) {
        m_pResolver->WakeAt(m_qWaiting.front().tDeadline);  // the new first one's time
    }
    return bAny;
}

void CRelayEngine::FailWaiting(ERelayUnsentReason eReason) {
    if (m_qWaiting.empty()) {
        return;
    }
    while (!m_qWaiting.empty()) {
        m_qWaiting.pop_front();
        ++m_stats.nRequestsRelayed;
        Unsent(eReason);
    }
    ShowStatus();
}

void CRelayEngine::OnResolverWake() {
    // A wake-up can come after its host name was replaced by a number or cleared; it has nothing
    // to do then.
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

std::string ComposeStatusText(uint64_t nClientPackets, uint64_t nServerPackets) {
    return FormatText(TEXT_STATUS, static_cast<unsigned long long>(nClientPackets),
                      static_cast<unsigned long long>(nServerPackets));
}

void CRelayEngine::ShowStatus() {
    if (m_pStatus != nullptr) {
        m_pStatus->SetStatusCounts(m_stats.nRequestsRelayed, m_stats.nAnswersRelayed);
    }
}

bool CRelayEngine::IsFromServer(uint32_t nSenderAddr) const {
    // The address as far as it is known: a host name's is the one last
    // looked up (when it was set, and with each datagram since), which is
    // soon enough to end a loop at its first pass.
    uint32_t nServerAddr = 0;
    return KnownServerAddress(&nServerAddr) && nSenderAddr == nServerAddr;
}

bool CRelayEngine::IsOwnDatagram(uint32_t nAddr, uint16_t nPort, const IRelayEndpoint* pOther) {
    if (pOther == nullptr || m_pOwn == nullptr) {
        return false;
    }
    // The host's addresses are asked for only once the port matches. Port 0 means the other
    // endpoint is not bound. A datagram read on the client-facing side from port 9921 and one of
    // this host's addresses is thus the relay's own request.
    const uint16_t nOtherPort = pOther->LocalPort();
    return nOtherPort != 0 && nPort == nOtherPort && m_pOwn->IsOwnAddress(nAddr);
}

void CRelayEngine::SendRequest(const CRelayRecord& record, uint32_t nAddr) {
    // Both callers have checked m_pServer. A refused send returns before the stamp and the watch,
    // so it starts no silence; the caller counts it as relayed.
    if (m_pServer->SendTo(record.Data(), RELAY_RECORD_SIZE, nAddr, SERVER_PORT) < 0) {
        Unsent(RELAY_UNSENT_SEND_ERROR);
        return;
    }
    if (m_pTimer == nullptr) {
        return;
    }
    m_stats.nLastRequestRelayedMs = m_pTimer->UnixMs();
    if (!m_bAwaiting) {
        m_bAwaiting = true;
        m_tAwaitingSince = m_pTimer->Now();
        // One wake-up at a time: one that is asked already comes early and
        // asks again for the rest.
        if (!m_bDeadlineArmed) {
            m_bDeadlineArmed = true;
            m_pTimer->WakeAt(m_tAwaitingSince + std::chrono::milliseconds(SERVER_SILENT_MS));
        }
    }
}

void CRelayEngine::SendAnswer() {
    // A failed broadcast does not end the method: the server did answer, so the stamp is set and
    // the silence ends all the same.
    if (m_pClient != nullptr && m_pClient->SendTo(m_record.Data(), RELAY_RECORD_SIZE,
                                                  RELAY_BROADCAST_ADDR, CLIENT_PORT) < 0) {
        ++m_stats.nAnswersUnsentSendError;
    }
    if (m_pTimer == nullptr) {
        return;
    }
    m_stats.nLastAnswerRelayedMs = m_pTimer->UnixMs();
    m_bAwaiting = false;
    if (m_bSilentLogged) {
        m_bSilentLogged = false;
        if (m_pLog != nullptr) {
            m_pLog->AddLog(FormatText(TEXT_SERVER_ANSWERS_AGAIN, m_strServerIP.c_str()));
        }
    }
}

void CRelayEngine::OnDeadline() {
    m_bDeadlineArmed = false;
    // After the warning m_bAwaiting stays true, so SendRequest asks for no further wake-up and the
    // line is not repeated until an answer or a new server text clears both flags.
    if (m_pTimer == nullptr || !m_bAwaiting || m_bSilentLogged) {
        return;  // answered meanwhile, or already said: nothing to wait for
    }
    const IRelayTimer::TimePoint tDue =
        m_tAwaitingSince + std::chrono::milliseconds(SERVER_SILENT_MS);
    if (m_pTimer->Now() < tDue) {
        // Asked for an earlier silence that an answer ended; this one is younger.
        m_bDeadlineArmed = true;
        m_pTimer->WakeAt(tDue);
        return;
    }
    m_bSilentLogged = true;
    if (m_pLog != nullptr) {
        m_pLog->AddLog(FormatText(TEXT_SERVER_SILENT, m_strServerIP.c_str()));
    }
}

void CRelayEngine::OnSendFailed(IRelayEndpoint* pEndpoint) {
    // The null tests are needed because m_pServer and m_pClient may be null themselves, and a null
    // pEndpoint would then match.
    if (pEndpoint != nullptr && pEndpoint == m_pServer) {
        Unsent(RELAY_UNSENT_SEND_ERROR);
    } else if (pEndpoint != nullptr && pEndpoint == m_pClient) {
        ++m_stats.nAnswersUnsentSendError;
    }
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
    // Asked here as well, because FlushWaiting asks nothing when the queue is empty. A request
    // goes straight out only past an empty queue, or it would overtake those waiting.
    const CHostAnswer answer = ServerAnswer();
    if (m_pServer != nullptr && answer.bKnown && m_qWaiting.empty()) {
        SendRequest(m_record, answer.nAddr);
        ++m_stats.nRequestsRelayed;
    } else if (m_pServer != nullptr && !answer.bKnown && answer.bLookingUp &&
               m_qWaiting.size() < HOST_WAIT_MAX) {
        const IHostResolver::TimePoint tDeadline =
            m_pResolver->Now() + std::chrono::milliseconds(HOST_WAIT_MS);
        m_qWaiting.push_back({m_record, tDeadline});
        // Later requests have later deadlines, so only one that enters an empty queue asks for a
        // wake-up; FlushWaiting asks for the next.
        if (m_qWaiting.size() == 1) {
            m_pResolver->WakeAt(tDeadline);
        }
    } else {
        // A failed send: no address, or no room left to wait for it.
        ++m_stats.nRequestsRelayed;
        Unsent(m_pServer == nullptr ? RELAY_UNSENT_SEND_ERROR
               : answer.bLookingUp  ? RELAY_UNSENT_WAIT_EXPIRED
                                    : RELAY_UNSENT_UNRESOLVED);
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
    if (nReceived == RELAY_TOO_LONG) {
        Drop(pEndpoint, RELAY_DROP_TOO_LONG);
        return;
    }
    if (nReceived == 0) {
        Drop(pEndpoint, RELAY_DROP_EMPTY);
        return;
    }
    if (nReceived < 0 || nReceived > RECV_BUFFER_SIZE) {
        return;
    }
    m_record.Assign(m_aBuffer, static_cast<size_t>(nReceived));

    if (pEndpoint == m_pClient) {
        if (nSenderPort != CLIENT_PORT) {
            Drop(pEndpoint, RELAY_DROP_WRONG_PORT);
        } else if (IsOwnDatagram(nSenderAddr, nSenderPort, m_pServer)) {
            Drop(pEndpoint, RELAY_DROP_OWN);
            // A request of ours came back: the host may have listed the
            // server's address as its own only since it went into service.
            WarnIfOwnServer(m_nFilterAddr);
        } else if (m_strServerIP.empty()) {
            Drop(pEndpoint, RELAY_DROP_NO_SERVER);
        } else if (IsFromServer(nSenderAddr)) {
            Drop(pEndpoint, RELAY_DROP_LOOP);
        } else if (CameByServerLeg()) {
            Drop(pEndpoint, RELAY_DROP_SERVER_LEG);  // the server heard it itself
        } else {
            RelayRequest();
        }
    } else {
        uint32_t nServerAddr = 0;
        if (nSenderPort != SERVER_PORT) {
            Drop(pEndpoint, RELAY_DROP_WRONG_PORT);
        } else if (IsOwnDatagram(nSenderAddr, nSenderPort, m_pClient)) {
            Drop(pEndpoint, RELAY_DROP_OWN);
        } else if (!ResolveServer(&nServerAddr) || nSenderAddr != nServerAddr) {
            Drop(pEndpoint, RELAY_DROP_NOT_SERVER);
        } else {
            LogRelayed(false);
            SendAnswer();
            ++m_stats.nAnswersRelayed;
        }
    }

    ShowStatus();
}

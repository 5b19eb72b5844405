#include "console/ControlSession.h"

#include <algorithm>

#include "console/ConsoleTexts.h"
#include "console/MetricsText.h"
#include "settings/IsValidIP.h"

CControlStatus ComposeControlStatus(const CRelayStats& stats, const char* pszVersion,
                                    const std::string& strSettings, uint64_t nUptimeSeconds,
                                    const std::string& strStatusText) {
    CControlStatus status;
    status.vCounts = MetricsSampleLines(RenderMetricsText(stats, pszVersion));
    status.strServerText = stats.strServerText;
    status.strServerAddress = stats.strServerAddress;
    status.strSettings = strSettings;
    status.nUptimeSeconds = nUptimeSeconds;
    status.strStatusText = strStatusText;
    return status;
}

bool AcceptControlAddress(const std::string& strAddress, std::string* pRefusal) {
    if (IsValidIP(strAddress.data(), static_cast<int>(strAddress.size())) == 0) {
        *pRefusal = TEXT_INVALID_IP;
        return false;
    }
    return true;
}

std::string ComposeFarewell(EControlRole eRole, bool bBusy) {
    std::string str = ComposeGreeting(eRole);
    if (eRole != EControlRole::DENIED && bBusy) {
        str += ComposeError(CONTROL_ERROR_BUSY);
    }
    return str;
}

CControlSession::CControlSession(EControlRole eRole, const CControlLimits& limits, int64_t nNowMs)
    : m_eRole(eRole),
      m_limits(limits),
      m_nNowMs(nNowMs),
      m_nLastRequestMs(nNowMs),
      m_nWaitingSinceMs(nNowMs) {
    Queue(ComposeGreeting(eRole));
}

void CControlSession::Feed(const char* pData, size_t nLen, int64_t nNowMs,
                           const CControlAnswers& answers) {
    if (!WantsInput()) {
        return;
    }
    m_nNowMs = nNowMs;
    m_reader.Feed(pData, nLen);
    std::string strLine;
    while (WantsInput() && m_reader.Next(&strLine)) {
        m_nLastRequestMs = nNowMs;
        Handle(strLine, answers);
    }
    if (WantsInput() && m_reader.IsOverLong()) {
        m_bOverLong = true;
        Queue(ComposeError(CONTROL_ERROR_TOO_LONG));
        m_bClosing = true;
    }
}

void CControlSession::Handle(const std::string& strLine, const CControlAnswers& answers) {
    const CControlRequest request = ParseControlRequest(strLine);
    switch (request.eKind) {
        case EControlRequest::INVALID:
            Queue(ComposeError(request.pszError));
            return;
        case EControlRequest::STATUS: {
            CControlStatus status = answers.fnStatus();
            status.vLog = answers.pTap->LastLines(static_cast<size_t>(request.nLines));
            Queue(ComposeStatusReply(status));
            return;
        }
        case EControlRequest::FOLLOW:
            m_bFollow = true;
            Queue(ComposeOk());
            return;
        case EControlRequest::SET_SERVER: {
            if (m_eRole != EControlRole::CHANGE) {
                Queue(ComposeError(CONTROL_ERROR_DENIED));
                return;
            }
            const uint64_t nBefore = answers.pTap->Total();
            std::string strRefusal;
            if (!answers.fnSetServer(request.strAddress, &strRefusal)) {
                Queue(ComposeError(CONTROL_ERROR_INVALID_ADDRESS, strRefusal.c_str()));
                return;
            }
            std::string strReply;
            for (const std::string& strLog : answers.pTap->LinesSince(nBefore)) {
                strReply += ComposeControlLine(CONTROL_KEY_LOG, strLog);
            }
            strReply += ComposeOk();
            Queue(strReply);
            return;
        }
    }
}

void CControlSession::Queue(const std::string& strBytes) {
    if (m_bFaulted) {
        return;
    }
    if (Queued() + strBytes.size() > m_limits.nQueueBytes) {
        m_bFaulted = true;
        m_strOut.clear();
        m_nOutStart = 0;
        return;
    }
    if (Queued() == 0) {
        m_nWaitingSinceMs = m_nNowMs;
    }
    m_strOut.append(strBytes);
}

bool CControlSession::TakeLiveLine(const std::string& strLive, int64_t nNowMs) {
    if (!m_bFollow || !WantsInput()) {
        return false;
    }
    std::string strSkipped;
    if (m_nSkipped > 0) {
        strSkipped = ComposeControlLine(CONTROL_KEY_SKIPPED, std::to_string(m_nSkipped));
    }
    if (Queued() + strSkipped.size() + strLive.size() > m_limits.nQueueBytes) {
        ++m_nSkipped;
        return false;
    }
    if (Queued() == 0) {
        m_nWaitingSinceMs = nNowMs;
    }
    m_strOut.append(strSkipped).append(strLive);
    m_nSkipped = 0;
    return true;
}

void CControlSession::Consumed(size_t nBytes, int64_t nNowMs) {
    m_nOutStart += std::min(nBytes, Queued());
    m_nWaitingSinceMs = nNowMs;
    if (Queued() == 0) {
        m_strOut.clear();
        m_nOutStart = 0;
    }
}

bool CControlSession::IsOverdue(int64_t nNowMs) const {
    const bool bStalled = Queued() > 0 && nNowMs - m_nWaitingSinceMs >= m_limits.nStallMs;
    const bool bIdle = !m_bFollow && nNowMs - m_nLastRequestMs >= m_limits.nIdleMs;
    return bStalled || bIdle;
}

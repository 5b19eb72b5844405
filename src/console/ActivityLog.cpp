#include "console/ActivityLog.h"

#include "relay/Format.h"
#include "relay/RelayConstants.h"

namespace {
// The line is "[%d-%02d-%02d %02d:%02d:%02d] %s"; its stamp part changes at
// most once a second and is formatted once for each reading.
constexpr char TEXT_LOG_STAMP[] = "[%d-%02d-%02d %02d:%02d:%02d] ";
}  // namespace

std::string CActivityLog::ComposeLine(int64_t nTime, const std::string& strText) {
    if (!m_bStampValid || nTime != m_nStampTime) {
        CLocalTime local;
        if (!m_pClock->ToLocalTime(nTime, &local)) {
            local = CLocalTime{0, 0, 0, -1, -1, -1};
        }
        m_strStamp = FormatText(TEXT_LOG_STAMP, local.nYear, local.nMonth, local.nDay, local.nHour,
                                local.nMinute, local.nSecond);
        m_nStampTime = nTime;
        m_bStampValid = true;
    }
    std::string strLine;
    strLine.reserve(m_strStamp.size() + strText.size());
    strLine.append(m_strStamp).append(strText);
    return strLine;
}

void CActivityLog::AddLog(const std::string& strText) {
    if (m_pList->GetCount() > LOG_LINE_LIMIT) {
        m_pList->ResetContent();
    }
    m_pList->AppendLine(ComposeLine(m_pClock->Now(), strText));
    m_pList->PageDown();
}

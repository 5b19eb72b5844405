#include "console/ActivityLog.h"

#include "relay/Format.h"
#include "relay/RelayConstants.h"

namespace {
constexpr char TEXT_LOG_LINE[] = "[%d-%02d-%02d %02d:%02d:%02d] %s";
}

std::string CActivityLog::ComposeLine(int64_t nTime, const std::string& strText) {
    CLocalTime local;
    if (!m_pClock->ToLocalTime(nTime, &local)) {
        local = CLocalTime{0, 0, 0, -1, -1, -1};
    }
    return FormatText(TEXT_LOG_LINE, local.nYear, local.nMonth, local.nDay, local.nHour,
                      local.nMinute, local.nSecond, strText.c_str());
}

void CActivityLog::AddLog(const std::string& strText) {
    if (m_pList->GetCount() > LOG_LINE_LIMIT) {
        m_pList->ResetContent();
    }
    m_pList->AppendLine(ComposeLine(m_pClock->Now(), strText));
    m_pList->PageDown();
}

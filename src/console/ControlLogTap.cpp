#include "console/ControlLogTap.h"

#include <algorithm>
#include <cstddef>

void CControlLogTap::AppendLine(const std::string& strLine) {
    m_pInner->AppendLine(strLine);
    m_dqLines.push_back(strLine);
    if (m_dqLines.size() > static_cast<size_t>(CONTROL_LOG_LINES_MAX)) {
        m_dqLines.pop_front();
    }
    ++m_nTotal;
    if (m_fnLine) {
        m_fnLine(strLine);
    }
}

std::vector<std::string> CControlLogTap::LastLines(size_t nCount) const {
    const size_t nTake = std::min(nCount, m_dqLines.size());
    return {m_dqLines.end() - static_cast<std::ptrdiff_t>(nTake), m_dqLines.end()};
}

std::vector<std::string> CControlLogTap::LinesSince(uint64_t nTotal) const {
    if (nTotal >= m_nTotal) {
        return {};
    }
    return LastLines(static_cast<size_t>(m_nTotal - nTotal));
}

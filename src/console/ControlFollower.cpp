#include "console/ControlFollower.h"

#include <cstdlib>

void CControlFollower::Take(const std::string& strLine) {
    std::string strKey;
    std::string strValue;
    if (!SplitControlLine(strLine, &strKey, &strValue)) {
        return;
    }
    if (strKey == CONTROL_KEY_SKIPPED) {
        m_nSkipped += std::strtoull(strValue.c_str(), nullptr, 10);
        return;
    }
    if (strKey == CONTROL_KEY_LIVE) {
        const uint64_t nSkipped = m_nSkipped;
        m_nSkipped = 0;
        if (m_fnLive) {
            m_fnLive(strValue, nSkipped);
        }
        return;
    }
    if (m_qWaiting.empty()) {
        return;  // nothing asked: a line of a newer version's
    }
    if (m_qWaiting.front().reader.Take(strLine)) {
        CWaiting done = std::move(m_qWaiting.front());
        m_qWaiting.pop_front();
        if (done.fnReply) {
            done.fnReply(done.reader);
        }
    }
}

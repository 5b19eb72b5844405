// CControlLogTap sits between the activity log and the front end's list of
// lines (ILogList): every line reaches the list unchanged, and the tap keeps
// the newest CONTROL_LOG_LINES_MAX of them for the control channel's status
// replies and tells a listener of each new one (its followers). The list's
// own bound (it is emptied when full) is the list's business: the tap
// passes GetCount and ResetContent through and keeps its lines regardless,
// so a status after the log was emptied still shows the last ones.
//
// Total() counts every line since the start, so that a caller can take the
// lines that one step of its own wrote (LinesSince).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console/ActivityLog.h"
#include "console/ControlProtocol.h"

class CControlLogTap : public ILogList {
public:
    // pInner is not owned and must outlive the tap.
    explicit CControlLogTap(ILogList* pInner) : m_pInner(pInner) {}

    int GetCount() const override { return m_pInner->GetCount(); }
    void ResetContent() override { m_pInner->ResetContent(); }
    void AppendLine(const std::string& strLine) override;
    void PageDown() override { m_pInner->PageDown(); }

    // Runs after each line reached the list.
    void SetListener(std::function<void(const std::string&)> fnLine) {
        m_fnLine = std::move(fnLine);
    }

    uint64_t Total() const { return m_nTotal; }
    // The newest nCount lines kept, oldest first.
    std::vector<std::string> LastLines(size_t nCount) const;
    // The lines kept that came after the first nTotal ones.
    std::vector<std::string> LinesSince(uint64_t nTotal) const;

private:
    ILogList* m_pInner;
    std::deque<std::string> m_dqLines;
    uint64_t m_nTotal = 0;
    std::function<void(const std::string&)> m_fnLine;
};

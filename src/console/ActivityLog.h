// CActivityLog is the operator's running record: every AddLog appends one
// line "[YYYY-MM-DD hh:mm:ss] text" with the local time of one clock reading,
// newest last.
//
// The lines live in a list that the front end provides (ILogList): the
// window's list box, or an in-memory list. The log relies on four operations
// of it and on nothing else. Bound: a list holding more than LOG_LINE_LIMIT
// lines is emptied before the next line is added, so it holds at most
// LOG_LINE_LIMIT + 1 lines, and it is never trimmed line by line.
//
// The caller's text is an argument of the line's format, never a format of
// its own, so % signs in it are shown as they are. A clock reading that
// cannot be converted gives the stamp [0-00-00 -1:-1:-1].
#pragma once

#include <string>
#include <vector>

#include "console/Clock.h"
#include "relay/RelayInterfaces.h"

class ILogList {
public:
    virtual ~ILogList() = default;
    virtual int GetCount() const = 0;
    virtual void ResetContent() = 0;
    // Puts the line after the last one, whatever the list's sort order.
    virtual void AppendLine(const std::string& strLine) = 0;
    // Scrolls the view one page towards the end.
    virtual void PageDown() = 0;
};

class CActivityLog : public IRelayLog {
public:
    // Neither pointer is owned; both must outlive the log.
    CActivityLog(ILogList* pList, IClock* pClock) : m_pList(pList), m_pClock(pClock) {}

    void AddLog(const std::string& strText) override;

    // The line that AddLog would append for strText at the given reading.
    std::string ComposeLine(int64_t nTime, const std::string& strText);

private:
    ILogList* m_pList;
    IClock* m_pClock;
    // The stamp of the last reading: lines within one second share it.
    bool m_bStampValid = false;
    int64_t m_nStampTime = 0;
    std::string m_strStamp;
};

// A list of lines in memory; PageDown only counts.
class CMemoryLogList : public ILogList {
public:
    int GetCount() const override { return static_cast<int>(m_vLines.size()); }
    void ResetContent() override { m_vLines.clear(); }
    void AppendLine(const std::string& strLine) override { m_vLines.push_back(strLine); }
    void PageDown() override { ++m_nPageDowns; }

    const std::vector<std::string>& Lines() const { return m_vLines; }
    int PageDowns() const { return m_nPageDowns; }

private:
    std::vector<std::string> m_vLines;
    int m_nPageDowns = 0;
};

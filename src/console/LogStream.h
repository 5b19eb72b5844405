// CLogStream is the log of a headless relay as a stream of bytes: lanvoyd's
// standard output, the Windows service's log file. Its list (List()) is the
// core's ILogList: a line that comes while the batch is open is held and
// leaves with the others in one write at Flush, which the front end runs in
// the batch's close step (before the batch's datagrams are sent, so that
// each line still comes out before its datagram leaves); any other line
// leaves at once, after what is held.
//
// How a line becomes bytes is the front end's (fnFormat: the journal's
// warning mark, the line end, a warning also sent to the event log); where
// the bytes go too (fnWrite, one call for each write). The count of lines
// only serves the log's bound: a stream never takes back what it wrote, so
// the bound empties nothing and held lines still leave.
#pragma once

#include <functional>
#include <string>

#include "console/HeldOutput.h"

class CLogStream : private IHeldOutputView {
public:
    // Appends strLine's bytes, its line end included, to *pOut.
    using FormatFn = std::function<void(const std::string& strLine, std::string* pOut)>;
    using WriteFn = std::function<void(const std::string& strBytes)>;

    CLogStream(FormatFn fnFormat, WriteFn fnWrite);
    CLogStream(const CLogStream&) = delete;
    CLogStream& operator=(const CLogStream&) = delete;

    // What the core writes its lines to.
    ILogList* List() { return &m_output; }
    // Lines that come while it is open are held until Flush; without one,
    // each line leaves at once.
    void SetBatch(const CRelayBatch* pBatch) { m_output.SetBatch(pBatch); }
    // Writes the lines held back while the batch was open.
    void Flush() { m_output.ShowHeld(); }

private:
    // IHeldOutputView
    int ShownLineCount() const override { return m_nCount; }
    bool ClearLines() override;
    void ShowLine(const std::string& strLine) override;
    void ShowHeldLines(const std::vector<std::string>& vLines, size_t nLines, int nPages) override;
    void PageDown() override {}

    void Write();

    FormatFn m_fnFormat;
    WriteFn m_fnWrite;
    std::string m_strOut;  // keeps its storage from write to write
    int m_nCount = 0;
    CHeldOutput m_output{this};
};

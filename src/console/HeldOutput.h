// What the relay writes to a front end (log lines and the status text) and
// what a front end makes of it, held back while the endpoints work through
// a batch of datagrams, so that one wake-up costs one showing however many
// datagrams it handled. Written once for the four front ends: the two
// windows, lanvoyd and Lanvoy.exe run as a service.
//
// CComposedStatus keeps the status as the engine last set it: a text, or the
// two counts it is composed from. The text is composed (ComposeStatusText)
// only when it is read, once for each change: a status read less often than
// datagrams come (a window's frame, the service manager's once a second, a
// headless relay's exit) spares the relay a formatted text per datagram.
//
// CHeldOutput is a front end's log list and status line as the relay sees
// them (ILogList, IStatusLine), in front of a view (IHeldOutputView) that
// shows them. While the batch it is given is open, lines, the pages the log
// asks to scroll and the status are held; ShowHeld hands them to the view:
// the lines in one call, the pages with them, the status text composed once.
// When ShowHeld runs is the front end's: a headless relay in the batch's
// close step, a window at most once a frame. What comes while the batch is
// closed reaches the view at once, a line after whatever is held.
//
// Invariants:
//  - Held lines count as lines of the list (GetCount), so the log's bound
//    holds for them too. When the bound empties a list, the held lines go
//    with it; a stream, which cannot take back what it wrote, keeps them.
//  - Lines reach the view in the order they came; the status the view is
//    given last is the one set last.
//  - Everything runs on the relay's one thread; nothing locks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/ActivityLog.h"
#include "relay/RelayBatch.h"
#include "relay/RelayInterfaces.h"

class CComposedStatus : public IStatusLine {
public:
    explicit CComposedStatus(std::string strText);
    CComposedStatus();  // "客户包: 0 , 服务包: 0"

    void SetStatusText(const std::string& strText) override;
    void SetStatusCounts(uint64_t nClientPackets, uint64_t nServerPackets) override;
    // Runs after each change, before anything is composed (lanvoyd tells
    // the service manager that there is a new text to read).
    void SetChanged(std::function<void()> fnChanged) { m_fnChanged = std::move(fnChanged); }

    // The text, composed now where counts came since it was last read.
    const std::string& Text();

private:
    std::string m_strText;
    uint64_t m_nClientPackets = 0;
    uint64_t m_nServerPackets = 0;
    bool m_bCounts = false;  // m_strText is still to be composed from them
    std::function<void()> m_fnChanged;
};

// What shows the log and the status: a list box, or a stream of bytes.
class IHeldOutputView {
public:
    virtual ~IHeldOutputView() = default;
    // How many lines the view holds, for the log's bound.
    virtual int ShownLineCount() const = 0;
    // The log's bound empties the view. True where the lines held for it
    // go too (a list); false where they still come out (a stream).
    virtual bool ClearLines() = 0;
    // One line, after the last one, now.
    virtual void ShowLine(const std::string& strLine) = 0;
    // The lines held, oldest first, in one go; then nPages pages down.
    virtual void ShowHeldLines(const std::vector<std::string>& vLines, size_t nLines,
                               int nPages) = 0;
    // One page towards the end, while nothing is held.
    virtual void PageDown() = 0;
    virtual void ShowStatus(const std::string& strText) { static_cast<void>(strText); }
};

class CHeldOutput : public ILogList, public IStatusLine {
public:
    // pView is not owned and must outlive the output.
    explicit CHeldOutput(IHeldOutputView* pView) : m_pView(pView) {}

    // The batch whose opening holds things back; none: nothing is held.
    void SetBatch(const CRelayBatch* pBatch) { m_pBatch = pBatch; }

    // Whether anything waits for ShowHeld; whether lines do.
    bool HasHeld() const { return m_nHeld > 0 || m_bStatusHeld; }
    bool HasHeldLines() const { return m_nHeld > 0; }
    // Hands what is held to the view: the lines with their pages, then the
    // status text. Nothing where nothing is held.
    void ShowHeld();

    // ILogList
    int GetCount() const override { return m_pView->ShownLineCount() + static_cast<int>(m_nHeld); }
    void ResetContent() override;
    void AppendLine(const std::string& strLine) override;
    void PageDown() override;
    // IStatusLine
    void SetStatusText(const std::string& strText) override;
    void SetStatusCounts(uint64_t nClientPackets, uint64_t nServerPackets) override;

private:
    bool IsHolding() const { return m_pBatch != nullptr && m_pBatch->IsOpen(); }

    IHeldOutputView* m_pView;
    const CRelayBatch* m_pBatch = nullptr;
    // The held lines are the first m_nHeld; the strings behind them keep
    // their storage for the next batch's lines.
    std::vector<std::string> m_vHeld;
    size_t m_nHeld = 0;
    int m_nHeldPages = 0;
    CComposedStatus m_status;
    bool m_bStatusHeld = false;
};

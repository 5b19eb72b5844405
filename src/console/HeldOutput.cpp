#include "console/HeldOutput.h"

#include "relay/RelayTexts.h"

CComposedStatus::CComposedStatus(std::string strText) : m_strText(std::move(strText)) {}

CComposedStatus::CComposedStatus() : m_strText(TEXT_STATUS_INITIAL) {}

void CComposedStatus::SetStatusText(const std::string& strText) {
    m_strText = strText;
    m_bCounts = false;
    if (m_fnChanged) {
        m_fnChanged();
    }
}

void CComposedStatus::SetStatusCounts(uint64_t nClientPackets, uint64_t nServerPackets) {
    m_nClientPackets = nClientPackets;
    m_nServerPackets = nServerPackets;
    m_bCounts = true;
    if (m_fnChanged) {
        m_fnChanged();
    }
}

const std::string& CComposedStatus::Text() {
    if (m_bCounts) {
        m_bCounts = false;
        m_strText = ComposeStatusText(m_nClientPackets, m_nServerPackets);
    }
    return m_strText;
}

void CHeldOutput::ShowHeld() {
    if (m_nHeld > 0) {
        // Taken before the view sees them: a view that asks (HasHeldLines)
        // finds them shown.
        const size_t nLines = m_nHeld;
        const int nPages = m_nHeldPages;
        m_nHeld = 0;
        m_nHeldPages = 0;
        m_pView->ShowHeldLines(m_vHeld, nLines, nPages);
    }
    if (m_bStatusHeld) {
        m_bStatusHeld = false;
        m_pView->ShowStatus(m_status.Text());
    }
}

void CHeldOutput::ResetContent() {
    if (m_pView->ClearLines()) {
        m_nHeld = 0;
    }
}

void CHeldOutput::AppendLine(const std::string& strLine) {
    if (IsHolding()) {
        if (m_nHeld == m_vHeld.size()) {
            m_vHeld.push_back(strLine);
        } else {
            m_vHeld[m_nHeld].assign(strLine);
        }
        ++m_nHeld;
        return;
    }
    ShowHeld();
    m_pView->ShowLine(strLine);
}

void CHeldOutput::PageDown() {
    if (IsHolding() || m_nHeld > 0) {
        ++m_nHeldPages;  // with the held lines
        return;
    }
    m_pView->PageDown();
}

void CHeldOutput::SetStatusText(const std::string& strText) {
    if (IsHolding()) {
        m_status.SetStatusText(strText);
        m_bStatusHeld = true;
        return;
    }
    m_bStatusHeld = false;
    m_pView->ShowStatus(strText);
}

void CHeldOutput::SetStatusCounts(uint64_t nClientPackets, uint64_t nServerPackets) {
    if (IsHolding()) {
        m_status.SetStatusCounts(nClientPackets, nServerPackets);
        m_bStatusHeld = true;
        return;
    }
    SetStatusText(ComposeStatusText(nClientPackets, nServerPackets));
}

#include "console/RelayConsole.h"

#include "console/StatsRows.h"
#include "settings/IsValidIP.h"

CRelayConsole::CRelayConsole(IConsoleView* pView, CRelayCore* pCore)
    : m_pView(pView), m_pCore(pCore) {}

void CRelayConsole::InitMenuAndIcons() {
    if (m_pView->HasWindowMenu()) {
        const std::string strText = m_pView->LoadAboutMenuText();
        if (!strText.empty()) {
            m_pView->AppendWindowMenuSeparator();
            m_pView->AppendWindowMenuItem(IDM_ABOUTBOX, strText);
            m_pView->AppendWindowMenuItem(IDM_STATSBOX, TEXT_STATS_MENU);
        }
    }
    m_pView->SetIcons();
}

bool CRelayConsole::OnInitDialog() {
    InitMenuAndIcons();
    CRelayEngine& engine = m_pCore->Engine();
    engine.ResetCounters();
    const std::string strStored = m_pCore->Settings().ReadServerIP();
    engine.SetServerIP(m_pCore->TakesStoredServerIP(strStored) ? strStored : std::string());
    m_pView->SetServerFieldText(engine.GetServerIP());
    EnableApply(false);  // setting the text enabled it
    return m_pCore->OpenEndpoints();
}

void CRelayConsole::OnInitViewer(const std::string& strServerText) {
    InitMenuAndIcons();
    m_pView->SetServerFieldText(strServerText);
    EnableApply(false);  // setting the text enabled it
}

void CRelayConsole::OnApply() {
    const std::string strText = m_pView->GetServerFieldText();
    if (IsValidIP(strText.data(), static_cast<int>(strText.size())) == 0) {
        m_pView->ShowInvalidAddress();
        m_pView->SelectServerField();
        return;
    }
    m_pCore->ApplyServerAddress(strText);
    EnableApply(false);
}

void CRelayConsole::OnChangeServerIP() {
    EnableApply(true);
}

void CRelayConsole::OnSysCommand(unsigned nID) {
    // The system keeps the low four bits of a command id for itself, so 0x0013 & 0xFFF0 gives
    // 0x0010 and still opens the About box.
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        m_pView->ShowAbout();
    } else if ((nID & 0xFFF0) == IDM_STATSBOX) {
        m_pView->ShowStats();
    } else {
        m_pView->DefaultSysCommand(nID);
    }
}

void CRelayConsole::OnDestroy() {
    m_pCore->CloseEndpoints();
}

void CRelayConsole::EnableApply(bool bEnable) {
    m_bApplyEnabled = bEnable;
    m_pView->EnableApply(bEnable);
}

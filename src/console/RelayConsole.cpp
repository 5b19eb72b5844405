#include "console/RelayConsole.h"

#include "console/ConsoleTexts.h"
#include "settings/IsValidIP.h"

uint32_t ApplyServerAddress(const std::string& strIP, IServerSettings* pSettings,
                            CRelayEngine* pEngine, IRelayLog* pLog) {
    const uint32_t nError = pSettings->WriteServerIP(strIP);
    pEngine->SetServerIP(strIP);
    pLog->AddLog(TEXT_SERVER_IP_UPDATED);
    if (nError != 0) {
        pLog->AddLog(SettingsWriteFailedLine(pSettings->Location(), nError));
    }
    return nError;
}

CRelayConsole::CRelayConsole(IConsoleView* pView, CRelayEngine* pEngine, IRelayLog* pLog,
                             IServerSettings* pSettings, ISocketLayer* pLayer,
                             IOpenableEndpoint* pClient, IOpenableEndpoint* pServer)
    : m_pView(pView),
      m_pEngine(pEngine),
      m_pLog(pLog),
      m_pSettings(pSettings),
      m_pLayer(pLayer),
      m_pClient(pClient),
      m_pServer(pServer) {}

bool CRelayConsole::OnInitDialog() {
    if (m_pView->HasWindowMenu()) {
        const std::string strText = m_pView->LoadAboutMenuText();
        if (!strText.empty()) {
            m_pView->AppendWindowMenuSeparator();
            m_pView->AppendWindowMenuItem(IDM_ABOUTBOX, strText);
        }
    }
    m_pView->SetIcons();
    m_pEngine->ResetCounters();
    m_pEngine->SetServerIP(m_pSettings->ReadServerIP());
    m_pView->SetServerFieldText(m_pEngine->GetServerIP());
    EnableApply(false);  // setting the text enabled it
    return OpenRelayEndpoints(m_pLayer, m_pClient, m_pServer, m_pEngine->GetServerIP(), m_pLog);
}

void CRelayConsole::OnApply() {
    const std::string strText = m_pView->GetServerFieldText();
    if (IsValidIP(strText.data(), static_cast<int>(strText.size())) == 0) {
        m_pView->ShowInvalidAddress();
        m_pView->SelectServerField();
        return;
    }
    ApplyServerAddress(strText, m_pSettings, m_pEngine, m_pLog);
    EnableApply(false);
}

void CRelayConsole::OnChangeServerIP() {
    EnableApply(true);
}

void CRelayConsole::OnSysCommand(unsigned nID) {
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        m_pView->ShowAbout();
    } else {
        m_pView->DefaultSysCommand(nID);
    }
}

void CRelayConsole::OnDestroy() {
    CloseRelayEndpoints(m_pClient, m_pServer);
}

void CRelayConsole::EnableApply(bool bEnable) {
    m_bApplyEnabled = bEnable;
    m_pView->EnableApply(bEnable);
}

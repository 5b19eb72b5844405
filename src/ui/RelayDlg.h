// CRelayDlg is the main window of the Qt program `lanvoy` (Lanvoy.exe's is
// CWinRelayDlg): the template IDD_MAIN (320 x 200 dialog units,
// "Velmaro - Lanvoy") made real with Qt widgets, around the relay.
// Across the top, the status line with the two counts, "SiteServer IP:", the
// address field and the Apply button "应用 (&A)"; below, the activity log.
//
// All of the window's logic lives in CRelayConsole; this class renders its
// view and forwards events to it:
//  - Escape never closes the window and changes nothing; Enter anywhere in
//    the window applies while Apply is enabled; Alt+A presses Apply; F1
//    shows the About box.
//  - The window menu (right click on the window, or Alt+Space) holds
//    Minimise, Close, a separator, "关于 Lanvoy(&A)..." and "统计信息(&S)...",
//    and sends its commands through OnSysCommand. The statistics dialog
//    (CStatsDlg) is modeless: one at a time, brought to the front when it is
//    asked for again.
//  - Closing (close box, Alt+F4, the menu's Close) ends the window at once;
//    OnDestroy closes both endpoints. Nothing is written at exit.
//  - The message box and the About box run nested event loops, so datagrams
//    are still relayed, counted and logged behind them.
//
// The relay is the window's CRelayCore; the log list and the status line
// are its CHeldOutput's view, shown at most once a frame while datagrams
// come, and the list scrolls once per event-loop pass, however many lines
// came in it.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <memory>

#include "console/HeldOutput.h"
#include "console/RelayConsole.h"
#include "console/RelayCore.h"
#include "linux/RelaySocket.h"
#include "qt/QtEventLoop.h"
#include "ui/StatsDlg.h"

inline constexpr int IDD_MAIN = 102;
inline constexpr int IDC_LIST_LOG = 1000;
inline constexpr int IDC_EDIT_SERVERIP = 1002;
inline constexpr int IDC_STATIC_STATUS = 1004;
inline constexpr char TEXT_MAIN_CAPTION[] = "Velmaro - Lanvoy";
inline constexpr char TEXT_APPLY_BUTTON[] = "应用 (&A)";
inline constexpr char TEXT_SERVER_LABEL[] = "SiteServer IP:";
inline constexpr char TEXT_MENU_MINIMIZE[] = "最小化(&N)";
inline constexpr char TEXT_MENU_CLOSE[] = "关闭(&C)\tAlt+F4";

// What the window works with. Left empty, it uses the settings file beside
// the program, its own endpoints and the system's clock; tests put fakes in.
struct CRelayDlgParts {
    IServerSettings* pSettings = nullptr;
    ISocketLayer* pLayer = nullptr;
    IOpenableEndpoint* pClient = nullptr;
    IOpenableEndpoint* pServer = nullptr;
    IClock* pClock = nullptr;  // the activity log's clock
};

class CRelayDlg : public QDialog, private IConsoleView, private IHeldOutputView {
    Q_OBJECT
public:
    explicit CRelayDlg(QWidget* pParent = nullptr, const CRelayDlgParts& parts = {});
    ~CRelayDlg() override;

    // Initialises the window (OnInitDialog) and runs it modally.
    int DoModal();
    // The initialisation alone, for a window shown without a modal run.
    bool InitDialog();

    CRelayEngine& Engine() { return m_core.Engine(); }
    CRelayBatch& Batch() { return m_core.Batch(); }
    // How long the text cursor blinks after the last input (tests shorten it).
    void SetCaretBlinkTimeout(int nMs) { m_timerCaretRest.start(nMs); }
    QListWidget& LogList() { return m_listLog; }
    QLineEdit& ServerField() { return m_editServerIP; }
    QLabel& StatusLine() { return m_staticStatus; }
    QPushButton& ApplyButton() { return m_buttonApply; }
    QMenu& WindowMenu() { return m_menuWindow; }
    // The statistics dialog once it has been opened; null before.
    CStatsDlg* StatsDialog() { return m_pStatsDlg.get(); }

    void OnSysCommand(unsigned nID);
    void OnApply();
    // One line of the program's own for the activity log.
    void AddLog(const std::string& strText) { m_core.Log().AddLog(strText); }

    void done(int nResult) override;

protected:
    void keyPressEvent(QKeyEvent* pEvent) override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private:
    // IConsoleView
    bool HasWindowMenu() override { return true; }
    std::string LoadAboutMenuText() override { return TEXT_ABOUT_MENU_ENTRY; }
    void AppendWindowMenuSeparator() override;
    void AppendWindowMenuItem(unsigned nID, const std::string& strText) override;
    void SetIcons() override;
    void SetServerFieldText(const std::string& strText) override;
    std::string GetServerFieldText() override;
    void EnableApply(bool bEnable) override;
    void ShowInvalidAddress() override;
    void SelectServerField() override;
    void ShowAbout() override;
    void ShowStats() override;
    void DefaultSysCommand(unsigned nID) override;
    // IHeldOutputView
    int ShownLineCount() const override { return m_listLog.count(); }
    bool ClearLines() override;
    void ShowLine(const std::string& strLine) override;
    void ShowHeldLines(const std::vector<std::string>& vLines, size_t nLines, int nPages) override;
    void PageDown() override;
    void ShowStatus(const std::string& strText) override;

    CRelayCoreParts CoreParts(const CRelayDlgParts& parts);
    void BuildControls();
    void AddMenuCommand(unsigned nID, const QString& strText);
    void ScrollPendingPages();
    void ShowHeld();

    QIcon m_hIcon;
    CPosixSocketLayer m_layer;
    // The endpoints and the resolver's wake-up run on Qt's loop through it.
    CQtEventLoop m_loop;
    // Log lines and the status text that come while the endpoints work
    // through a batch of datagrams (the core's CRelayBatch is open) are held
    // (m_output) and shown together by this timer, at most once a frame;
    // anything else is shown at once, after what is held.
    QTimer m_timerFrame;
    // The text cursor stops blinking a while after the last input, as
    // desktop toolkits' cursor blink timeout does, so that an idle window
    // is not woken twice a second; input makes it blink again.
    QTimer m_timerCaretRest;
    int m_nCaretFlashMs = 0;
    // The core's log list and status line.
    CHeldOutput m_output{this};
    // Declared before the core, which closes them when it goes.
    CRelaySocket m_sockClient{&m_loop};
    CRelaySocket m_sockServer{&m_loop};
    // The engine's one timer (the silent-server watch), single-shot.
    QTimer m_timerEngine;
    CRelayCore m_core;
    CRelayConsole m_console{this, &m_core};
    std::unique_ptr<CStatsDlg> m_pStatsDlg;
    bool m_bInitialised = false;
    bool m_bDestroyed = false;
    int m_nPendingPages = 0;

    QListWidget m_listLog{this};
    QLineEdit m_editServerIP{this};
    QLabel m_staticStatus{this};
    QLabel m_staticServerLabel{this};
    QPushButton m_buttonApply{this};
    QMenu m_menuWindow{this};
};

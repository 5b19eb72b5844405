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
// Started while a headless relay (lanvoyd) serves its control channel
// (ControlClient.h), the window shows that relay instead of being one
// (AttachService, before InitDialog): its endpoints stay closed, the title
// is TEXT_SERVICE_CAPTION, the status line and the log are the service's
// (its last lines, then each new one), the statistics dialog shows the
// service's counts (ComposeServiceStatsRows; asked for when it opens, then
// once a second while it is open) and Apply hands the address to the
// service, whose reply is shown as the window's own Apply would show it:
// its log lines, or the refusal's box. A peer the service lets read only is
// told who may change the address, and how. Closing the window closes the
// connection alone; the service runs on. When the service goes while shown,
// the log and the status line say so, and the window stays a view of
// nothing: it does not start relaying itself, since a service that goes is
// most often one being restarted, which would then find its ports held by
// a window that its operator did not mean to relay.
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
#include "linux/ControlClient.h"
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
// The window as a view of the running service.
inline constexpr char TEXT_SERVICE_CAPTION[] = "Lanvoy — 服务 (lanvoyd)";
// Its first log line: the control socket's path.
inline constexpr char TEXT_SERVICE_ATTACHED[] =
    "本窗口显示正在运行的服务 lanvoyd (%s), 关闭本窗口不会停止服务。";
inline constexpr char TEXT_SERVICE_GONE[] =
    "服务 lanvoyd 已断开 (已停止或正在重启), 本窗口不再显示它的状态, 也不会自行中转; "
    "要重新连接, 请关闭本窗口后再次启动 lanvoy。";
inline constexpr char TEXT_SERVICE_GONE_STATUS[] = "服务 lanvoyd 已断开";
// Log lines the service left out for this window, which did not read them in
// time.
inline constexpr char TEXT_SERVICE_SKIPPED[] = "(服务跳过了 %llu 行日志)";
// Apply by a peer that the service lets read only; the address given.
inline constexpr char TEXT_SERVICE_READ_ONLY[] =
    "您只能查看服务 lanvoyd, 不能更改它的 SiteServer 地址: 只有 root 和运行 lanvoyd "
    "的用户可以更改。\n"
    "请以运行 lanvoyd 的用户身份启动 lanvoy, 或在终端中执行:\n"
    "sudo lanvoyd --set-server %s && sudo systemctl reload lanvoyd";
// A set-server the service answered with another error; its reason.
inline constexpr char TEXT_SERVICE_REFUSED[] = "服务 lanvoyd 未能更改 SiteServer 地址: %s";
// Apply while the service is gone.
inline constexpr char TEXT_SERVICE_NOT_SENT[] = "服务 lanvoyd 已断开, SiteServer 地址未更改。";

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

    // Makes the window the view of the lanvoyd that serves its control
    // channel at strPath (see above), before InitDialog; false, and the
    // window unchanged, where none answers there in nTimeoutMs with a role
    // to read.
    bool AttachService(const std::string& strPath, int nTimeoutMs = SERVICE_ATTACH_TIMEOUT_MS);
    static constexpr int SERVICE_ATTACH_TIMEOUT_MS = 2000;
    bool IsServiceView() const { return m_bServiceView; }
    CControlClient* ServiceSession() { return m_pService.get(); }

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
    void InitServiceView();
    void ApplyToService();
    void AddServiceLine(const std::string& strLine);
    // One status request at a time; one more once it is answered where
    // something asked meanwhile.
    void SendStatusRequest();
    void OnServiceStatus(const CControlReplyReader& reply);
    void OnServiceGone();
    void ShowReadOnly(const std::string& strAddress);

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
    // The service shown, where the window is its view.
    std::unique_ptr<CControlClient> m_pService;
    bool m_bServiceView = false;
    CControlStatus m_serviceStatus;
    std::string m_strServicePath;
    bool m_bStatusAsked = false;
    bool m_bStatusAgain = false;
    // Asks for the service's status a while after its log grew, and for its
    // counts once a second while the statistics dialog is open.
    QTimer m_timerServiceStatus;
    QTimer m_timerServiceStats;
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

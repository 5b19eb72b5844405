// CWinRelayDlg is the main window of Lanvoy.exe, the native Windows program
// (the Qt programs' window is CRelayDlg): the dialog template IDD_MAIN run
// modally by our own message loop, as the class library's modal run does,
// so that the Escape rule applies before the dialog manager sees a message:
// a key-down of Escape never reaches IsDialogMessage (which would make it
// the cancel command) and goes to the focused control as an ordinary
// keystroke.
//
// Everything else is the dialog manager's and CRelayConsole's: Enter is the
// OK command (IDOK), which is Apply; EN_CHANGE of the field enables Apply;
// the system menu gains the About and statistics entries and its commands
// pass through OnSysCommand (the statistics dialog, template IDD_STATS, is
// modeless, refreshed once a second while it is open, one at a time); F1 is the About entry, and a
// right click (or Shift+F10) opens the same window menu where it was made, as in the Qt window; the
// close box, Alt+F4 and the menu's Close become the cancel command, which
// ends the run; WM_DESTROY closes both endpoints.
//
// The relay is the window's CRelayCore; the log list and the status line
// are its CHeldOutput's view. Log lines and the status text that come
// while the core's CRelayBatch is open (an endpoint hands out a batch of
// datagrams) are held and shown together by a frame timer, which comes only
// while no datagram waits (or from a batch's close step once the showing is
// a frame overdue), at most once a frame (and, where drawing is slow, so
// that it takes at most a twentieth of the time): all held lines go into
// the list with its drawing off, the list scrolls once, and it is drawn
// once. Lines that come outside a batch (start-up, Apply) show at once,
// after whatever is held. Held lines count as lines of the list, so the
// log's bound holds for them too.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "console/HeldOutput.h"
#include "console/RelayConsole.h"
#include "console/RelayCore.h"
#include "console/StatsRows.h"
#include "win32/ServicePipe.h"
#include "win32/WinsockEndpoint.h"

// Posted to the dialog when a host-name lookup has finished, or a wait for
// one has ended, so that the engine can send the requests that wait.
inline constexpr UINT WM_RESOLVER_WAKE = WM_APP + 16;
// Posted to itself after a change of scale: the label is fitted anew.
inline constexpr UINT WM_FIT_LABEL = WM_APP + 40;
// Posted by the service pipe's reader thread: lines wait for the window.
inline constexpr UINT WM_SERVICE_LINES = WM_APP + 41;

// The window as a view of the running service.
inline constexpr char TEXT_WIN_SERVICE_CAPTION[] = "Lanvoy — 服务 (Lanvoy)";
// Its first log line: the control pipe's name.
inline constexpr char TEXT_WIN_SERVICE_ATTACHED[] =
    "本窗口显示正在运行的服务 Lanvoy (%s), 关闭本窗口不会停止服务。";
inline constexpr char TEXT_WIN_SERVICE_GONE[] =
    "服务 Lanvoy 已断开 (已停止或正在重启), 本窗口不再显示它的状态, 也不会自行中转; "
    "要重新连接, 请关闭本窗口后再次启动 Lanvoy.exe。";
inline constexpr char TEXT_WIN_SERVICE_GONE_STATUS[] = "服务 Lanvoy 已断开";
// Log lines the service left out for this window, which did not read them in
// time.
inline constexpr char TEXT_WIN_SERVICE_SKIPPED[] = "(服务跳过了 %llu 行日志)";
// Apply by a user that the service lets read only; the address given.
inline constexpr char TEXT_WIN_SERVICE_READ_ONLY[] =
    "您只能查看服务 Lanvoy, 不能更改它的 SiteServer 地址: 只有管理员可以更改。\n"
    "请以管理员身份运行 Lanvoy.exe, 或在以管理员身份打开的命令提示符中执行:\n"
    "Lanvoy.exe --set-server %s";
// A set-server the service answered with another error; its reason.
inline constexpr char TEXT_WIN_SERVICE_REFUSED[] = "服务 Lanvoy 未能更改 SiteServer 地址: %s";
// Apply while the service is gone.
inline constexpr char TEXT_WIN_SERVICE_NOT_SENT[] = "服务 Lanvoy 已断开, SiteServer 地址未更改。";

class CWinRelayDlg : private IConsoleView, private IHeldOutputView {
public:
    CWinRelayDlg();
    ~CWinRelayDlg() override;

    // Creates the window from its template and runs it until it ends.
    INT_PTR DoModal();

    // Makes the window a view of the service whose control pipe is
    // pszPipe, where one answers within nTimeoutMs and lets this user read;
    // false (the window stays a relay) otherwise. Before DoModal.
    bool AttachService(const wchar_t* pszPipe, DWORD nTimeoutMs);

private:
    static INT_PTR CALLBACK DlgProc(HWND hDlg, UINT nMsg, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT nMsg, WPARAM wParam, LPARAM lParam);
    BOOL PreTranslateMessage(MSG* pMsg);
    // The window menu at the point of a right click (or of Shift+F10).
    void OnContextMenu(LPARAM lParam);
    // Gives the "SiteServer IP:" label a font in which it shows whole in
    // its width, where the dialog's font at this scale is too wide for it.
    void FitLabel();
    void OnPaint();

    // IConsoleView
    bool HasWindowMenu() override;
    std::string LoadAboutMenuText() override;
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
    int ShownLineCount() const override;
    bool ClearLines() override;
    void ShowLine(const std::string& strLine) override;
    void ShowHeldLines(const std::vector<std::string>& vLines, size_t nLines, int nPages) override;
    void PageDown() override;
    void ShowStatus(const std::string& strText) override;
    // The batch's close step: shows what was held when the next showing is
    // due, or sets the frame timer for it.
    void OnBatchClose();

    // Shows the held lines and status text, and scrolls the list by the
    // pages that came with them.
    void ShowHeld();

    CRelayCoreParts CoreParts();

    // The view of the service (AttachService).
    void InitServiceView();
    void AddServiceLine(const std::string& strLine);
    void OnServiceLines();
    void SendStatusRequest();
    void OnServiceStatus(const CControlReplyReader& reply);
    void ApplyToService();
    void ShowReadOnly(const std::string& strAddress);
    void OnServiceGone();

    static INT_PTR CALLBACK StatsProc(HWND hDlg, UINT nMsg, WPARAM wParam, LPARAM lParam);
    // Fills the statistics dialog's list from the core's snapshot.
    void RefreshStats();
    void FillStats(const std::vector<CStatsRow>& vRows);

    HICON m_hIcon;
    CWinsockLayer m_layer;
    // The core's log list and status line; within a batch only the counts
    // are kept, and the text is composed once, when it is shown.
    CHeldOutput m_output{this};
    // Declared before the core, which closes them when it goes.
    CWinsockEndpoint m_sockClient;
    CWinsockEndpoint m_sockServer;
    // Where the resolver's wake-up is posted: the window, once it exists.
    // Read on the resolver's worker threads.
    std::atomic<HWND> m_hWakeWindow{nullptr};
    CRelayCore m_core;
    CRelayConsole m_console{this, &m_core};
    HWND m_hDlg = nullptr;
    HWND m_hLog = nullptr;     // the log list
    HWND m_hStatus = nullptr;  // the status line
    HWND m_hStats = nullptr;   // the statistics dialog while it is open
    bool m_bEnded = false;
    bool m_bSysCommandHandled = false;
    HFONT m_hLabelFont = nullptr;  // the label's own font, where it needs one

    bool m_bFrameTimer = false;
    long long m_nNextShowUs = 0;  // the earliest time for the next showing
    // Since when something is held for the next showing.
    bool m_bHeldSince = false;
    long long m_nHeldSinceUs = 0;

    std::unique_ptr<CServicePipe> m_pService;
    bool m_bServiceView = false;
    std::string m_strServicePipe;
    CControlStatus m_serviceStatus;  // as the last status reply gave it
    // A status request is out; another is to follow its reply.
    bool m_bStatusAsked = false;
    bool m_bStatusAgain = false;
};

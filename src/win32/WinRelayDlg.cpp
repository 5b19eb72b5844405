#include "win32/WinRelayDlg.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>

#include "console/ConsoleTexts.h"
#include "console/StatsRows.h"
#include "relay/Format.h"
#include "relay/RelayConstants.h"
#include "settings/IsValidIP.h"
#include "settings/ModulePath.h"
#include "settings/SettingsPath.h"
#include "win32/WinText.h"
#include "win32/resource.h"

namespace {

// Held log lines and status text are shown about once a frame, and drawing
// them takes at most a twentieth of the time: where drawing is slow, the
// next showing waits DRAW_SHARE times as long as the last one took. (Under
// Wine a showing takes about 5 ms whatever the number of lines, most of it in
// turning the list's drawing back on and drawing its scroll bar, and Wine's
// server works for it too; where drawing is quick, the frame decides.)
constexpr long long FRAME_MS = 16;
constexpr long long DRAW_SHARE = 20;
constexpr UINT_PTR IDT_FRAME = 1;
// The engine's one timer (the silent-server watch), made single-shot here.
constexpr UINT_PTR IDT_ENGINE = 2;
// The statistics dialog's refresh.
constexpr UINT_PTR IDT_STATS = 3;
constexpr UINT STATS_REFRESH_MS = 1000;
// The service's status asked for once its log has grown, at most this often.
constexpr UINT_PTR IDT_SERVICE_STATUS = 4;
constexpr UINT SERVICE_STATUS_MS = 200;

long long NowMicroseconds() {
    static const long long s_nFreq = [] {
        LARGE_INTEGER n;
        QueryPerformanceFrequency(&n);
        return n.QuadPart;
    }();
    LARGE_INTEGER n;
    QueryPerformanceCounter(&n);
    return n.QuadPart / s_nFreq * 1000000 + n.QuadPart % s_nFreq * 1000000 / s_nFreq;
}

INT_PTR CALLBACK AboutProc(HWND hDlg, UINT nMsg, WPARAM wParam, LPARAM) {
    switch (nMsg) {
        case WM_INITDIALOG: {
            // A template at 0, 0 without a centring style opens centred over
            // its owner, kept inside the owner's monitor's work area.
            HWND hOwner = GetWindow(hDlg, GW_OWNER);
            RECT rcDlg, rcOwner;
            GetWindowRect(hDlg, &rcDlg);
            MONITORINFO mi{};
            mi.cbSize = sizeof mi;
            GetMonitorInfoW(MonitorFromWindow(hOwner ? hOwner : hDlg, MONITOR_DEFAULTTONEAREST),
                            &mi);
            if (hOwner == nullptr || IsIconic(hOwner)) {
                rcOwner = mi.rcWork;
            } else {
                GetWindowRect(hOwner, &rcOwner);
            }
            const int cx = rcDlg.right - rcDlg.left;
            const int cy = rcDlg.bottom - rcDlg.top;
            int x = (rcOwner.left + rcOwner.right - cx) / 2;
            int y = (rcOwner.top + rcOwner.bottom - cy) / 2;
            x = std::max<int>(mi.rcWork.left, std::min<int>(x, mi.rcWork.right - cx));
            y = std::max<int>(mi.rcWork.top, std::min<int>(y, mi.rcWork.bottom - cy));
            SetWindowPos(hDlg, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(hDlg, LOWORD(wParam));
                return TRUE;
            }
            break;
        default:
            break;
    }
    return FALSE;
}

}  // namespace

CRelayCoreParts CWinRelayDlg::CoreParts() {
    CRelayCoreParts parts(&m_output, &m_output, &m_layer, &m_sockClient, &m_sockServer);
    // A finished lookup (or a wait's end) comes from a worker thread: it
    // reaches the engine as a message to this window. Lookups start only
    // once the window exists (at the earliest in WM_INITDIALOG).
    parts.fnPostWake = [this] {
        if (const HWND hWnd = m_hWakeWindow.load()) {
            PostMessageW(hWnd, WM_RESOLVER_WAKE, 0, 0);
        }
    };
    parts.strSettingsPath = SettingsPathFor(GetIniPath(".ini"));
    // The engine asks only once the endpoints are open, which is after the
    // window exists.
    parts.fnArmTimer = [this](int nDelayMs) {
        if (m_hDlg != nullptr) {
            SetTimer(m_hDlg, IDT_ENGINE, static_cast<UINT>(std::max(nDelayMs, 1)), nullptr);
        }
    };
    return parts;
}

CWinRelayDlg::CWinRelayDlg()
    : m_hIcon(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      m_core(CoreParts()) {
    m_output.SetBatch(&m_core.Batch());
    m_core.Batch().SetCloseStep([this] { OnBatchClose(); });
}

CWinRelayDlg::~CWinRelayDlg() = default;

INT_PTR CWinRelayDlg::DoModal() {
    m_hDlg = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), nullptr,
                                DlgProc, reinterpret_cast<LPARAM>(this));
    if (m_hDlg == nullptr) {
        return -1;
    }
    MSG msg;
    while (!m_bEnded) {
        const BOOL bGot = GetMessageW(&msg, nullptr, 0, 0);
        if (bGot == 0 || bGot == -1) {
            break;
        }
        if (!PreTranslateMessage(&msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (IsWindow(m_hDlg)) {
        DestroyWindow(m_hDlg);
    }
    return IDCANCEL;
}

BOOL CWinRelayDlg::PreTranslateMessage(MSG* pMsg) {
    // The statistics dialog's own keys (Escape and Enter close it).
    if (m_hStats != nullptr && (pMsg->hwnd == m_hStats || IsChild(m_hStats, pMsg->hwnd))) {
        return IsDialogMessageW(m_hStats, pMsg);
    }
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_ESCAPE) {
        return FALSE;
    }
    // F1 anywhere in the window opens the About box, as the window menu's
    // entry does.
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_F1 &&
        (pMsg->hwnd == m_hDlg || IsChild(m_hDlg, pMsg->hwnd))) {
        m_console.OnSysCommand(IDM_ABOUTBOX);
        return TRUE;
    }
    return IsDialogMessageW(m_hDlg, pMsg);
}

void CWinRelayDlg::FitLabel() {
    HWND hLabel = FindWindowExW(m_hDlg, nullptr, L"Static", L"SiteServer IP:");
    const HFONT hDlgFont = reinterpret_cast<HFONT>(SendMessageW(m_hDlg, WM_GETFONT, 0, 0));
    LOGFONTW lf{};
    if (hLabel == nullptr || hDlgFont == nullptr ||
        GetObjectW(hDlgFont, sizeof lf, &lf) != sizeof lf) {
        return;
    }
    RECT rc{};
    GetClientRect(hLabel, &rc);
    const std::wstring strText = L"SiteServer IP:";
    HDC hdc = GetDC(hLabel);
    const auto fnWidth = [&](HFONT hFont) {
        const HGDIOBJ hOld = SelectObject(hdc, hFont);
        SIZE size{};
        GetTextExtentPoint32W(hdc, strText.c_str(), static_cast<int>(strText.size()), &size);
        SelectObject(hdc, hOld);
        return size.cx;
    };
    // The dialog's font where the label fits (nearly always); otherwise the
    // same face a pixel or a few smaller, so that the whole label shows and
    // never breaks after "SiteServer".
    HFONT hFit = nullptr;
    if (fnWidth(hDlgFont) > rc.right) {
        const LONG nStep = lf.lfHeight < 0 ? 1 : -1;
        for (int i = 0; i < 6 && lf.lfHeight != 0; ++i) {
            lf.lfHeight += nStep;
            lf.lfWidth = 0;
            HFONT hTry = CreateFontIndirectW(&lf);
            if (hTry == nullptr) {
                break;
            }
            if (hFit != nullptr) {
                DeleteObject(hFit);
            }
            hFit = hTry;
            if (fnWidth(hFit) <= rc.right) {
                break;
            }
        }
    }
    ReleaseDC(hLabel, hdc);
    SendMessageW(hLabel, WM_SETFONT, reinterpret_cast<WPARAM>(hFit ? hFit : hDlgFont), TRUE);
    if (m_hLabelFont != nullptr) {
        DeleteObject(m_hLabelFont);
    }
    m_hLabelFont = hFit;
}

void CWinRelayDlg::OnContextMenu(LPARAM lParam) {
    HMENU hMenu = GetSystemMenu(m_hDlg, FALSE);
    if (hMenu == nullptr) {
        return;
    }
    POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    if (lParam == -1) {  // from the keyboard: at the window's top left corner
        pt = POINT{0, 0};
        ClientToScreen(m_hDlg, &pt);
    }
    // The system sets the window menu's states only when it opens the menu
    // itself: set them as it would for this fixed-size window.
    const LONG nStyle = GetWindowLongW(m_hDlg, GWL_STYLE);
    const bool bIconic = IsIconic(m_hDlg) != FALSE;
    const auto fnEnable = [hMenu](UINT nID, bool bOn) {
        EnableMenuItem(hMenu, nID, MF_BYCOMMAND | (bOn ? MF_ENABLED : MF_GRAYED));
    };
    fnEnable(SC_RESTORE, bIconic);
    fnEnable(SC_MOVE, !bIconic);
    fnEnable(SC_SIZE, !bIconic && (nStyle & WS_THICKFRAME) != 0);
    fnEnable(SC_MINIMIZE, !bIconic && (nStyle & WS_MINIMIZEBOX) != 0);
    fnEnable(SC_MAXIMIZE, (nStyle & WS_MAXIMIZEBOX) != 0);
    const UINT nCmd = static_cast<UINT>(TrackPopupMenu(
        hMenu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, pt.x, pt.y, 0, m_hDlg, nullptr));
    if (nCmd != 0) {
        SendMessageW(m_hDlg, WM_SYSCOMMAND, nCmd, 0);
    }
}

INT_PTR CALLBACK CWinRelayDlg::DlgProc(HWND hDlg, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    CWinRelayDlg* pThis;
    if (nMsg == WM_INITDIALOG) {
        pThis = reinterpret_cast<CWinRelayDlg*>(lParam);
        SetWindowLongPtrW(hDlg, DWLP_USER, lParam);
        pThis->m_hDlg = hDlg;
    } else {
        pThis = reinterpret_cast<CWinRelayDlg*>(GetWindowLongPtrW(hDlg, DWLP_USER));
    }
    return pThis != nullptr ? pThis->OnMessage(nMsg, wParam, lParam) : FALSE;
}

INT_PTR CWinRelayDlg::OnMessage(UINT nMsg, WPARAM wParam, LPARAM lParam) {
    switch (nMsg) {
        case WM_INITDIALOG:
            // Looked up once: under Wine each look-up by control ID asks
            // Wine's server for the dialog's children, and the log asks for
            // its list with every line.
            m_hLog = GetDlgItem(m_hDlg, IDC_LIST_LOG);
            m_hStatus = GetDlgItem(m_hDlg, IDC_STATIC_STATUS);
            m_hWakeWindow.store(m_hDlg);
            FitLabel();
            if (m_bServiceView) {
                InitServiceView();
                return TRUE;
            }
            return m_console.OnInitDialog() ? TRUE : FALSE;
        case WM_SERVICE_LINES:
            OnServiceLines();
            return TRUE;
        case WM_DPICHANGED:
            // The system gives the controls the dialog's font at the new
            // scale once this message is done: fit the label after that.
            PostMessageW(m_hDlg, WM_FIT_LABEL, 0, 0);
            break;
        case WM_FIT_LABEL:
            FitLabel();
            return TRUE;
        case WM_RESOLVER_WAKE:
            m_core.OnResolverWake();
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK && HIWORD(wParam) == BN_CLICKED) {
                if (m_bServiceView) {
                    ApplyToService();
                } else {
                    m_console.OnApply();
                }
                return TRUE;
            }
            if (LOWORD(wParam) == IDC_EDIT_SERVERIP && HIWORD(wParam) == EN_CHANGE) {
                m_console.OnChangeServerIP();
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                m_bEnded = true;  // the base class's cancel: end the modal run
                DestroyWindow(m_hDlg);
                return TRUE;
            }
            break;
        case WM_SYSCOMMAND:
            m_bSysCommandHandled = true;
            m_console.OnSysCommand(static_cast<unsigned>(wParam));
            return m_bSysCommandHandled ? TRUE : FALSE;
        case WM_PAINT:
            if (IsIconic(m_hDlg)) {
                OnPaint();
                return TRUE;
            }
            break;
        case WM_TIMER:
            if (wParam == IDT_FRAME) {
                ShowHeld();
                return TRUE;
            }
            if (wParam == IDT_ENGINE) {
                KillTimer(m_hDlg, IDT_ENGINE);  // once; the engine asks again if it must
                m_core.OnTimer();
                return TRUE;
            }
            if (wParam == IDT_SERVICE_STATUS) {
                KillTimer(m_hDlg, IDT_SERVICE_STATUS);
                SendStatusRequest();
                return TRUE;
            }
            break;
        case WM_CONTEXTMENU:
            // A right click anywhere but in the address field (which has a
            // menu of its own) opens the window menu there.
            OnContextMenu(lParam);
            return TRUE;
        case WM_HELP:
            m_console.OnSysCommand(IDM_ABOUTBOX);
            return TRUE;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(m_hIcon);
        case WM_DESTROY:
            if (m_hStats != nullptr) {
                DestroyWindow(m_hStats);
            }
            KillTimer(m_hDlg, IDT_ENGINE);
            KillTimer(m_hDlg, IDT_SERVICE_STATUS);
            m_pService.reset();  // the pipe alone: the service runs on
            ShowHeld();
            m_console.OnDestroy();
            m_bEnded = true;
            if (m_hLabelFont != nullptr) {
                DeleteObject(m_hLabelFont);
                m_hLabelFont = nullptr;
            }
            break;
        default:
            break;
    }
    (void)lParam;
    return FALSE;
}

void CWinRelayDlg::OnPaint() {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(m_hDlg, &ps);
    SendMessageW(m_hDlg, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0);
    const int cxIcon = GetSystemMetrics(SM_CXICON);
    const int cyIcon = GetSystemMetrics(SM_CYICON);
    RECT rc;
    GetClientRect(m_hDlg, &rc);
    const int x = (rc.right - rc.left - cxIcon + 1) / 2;
    const int y = (rc.bottom - rc.top - cyIcon + 1) / 2;
    DrawIcon(hdc, x, y, m_hIcon);
    EndPaint(m_hDlg, &ps);
}

bool CWinRelayDlg::HasWindowMenu() {
    return GetSystemMenu(m_hDlg, FALSE) != nullptr;
}

std::string CWinRelayDlg::LoadAboutMenuText() {
    const wchar_t* pText = nullptr;
    const int n =
        LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUTBOX, reinterpret_cast<wchar_t*>(&pText), 0);
    return n > 0 && pText != nullptr ? Narrow(std::wstring(pText, static_cast<size_t>(n)))
                                     : std::string();
}

void CWinRelayDlg::AppendWindowMenuSeparator() {
    AppendMenuW(GetSystemMenu(m_hDlg, FALSE), MF_SEPARATOR, 0, nullptr);
}

void CWinRelayDlg::AppendWindowMenuItem(unsigned nID, const std::string& strText) {
    AppendMenuW(GetSystemMenu(m_hDlg, FALSE), MF_STRING, nID, Widen(strText).c_str());
}

void CWinRelayDlg::SetIcons() {
    SendMessageW(m_hDlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(m_hDlg, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
}

void CWinRelayDlg::SetServerFieldText(const std::string& strText) {
    SetDlgItemTextW(m_hDlg, IDC_EDIT_SERVERIP, Widen(strText).c_str());
}

std::string CWinRelayDlg::GetServerFieldText() {
    HWND hEdit = GetDlgItem(m_hDlg, IDC_EDIT_SERVERIP);
    const int n = GetWindowTextLengthW(hEdit);
    std::wstring str(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(hEdit, str.data(), n + 1);
    str.resize(static_cast<size_t>(n));
    return Narrow(str);
}

void CWinRelayDlg::EnableApply(bool bEnable) {
    EnableWindow(GetDlgItem(m_hDlg, IDOK), bEnable ? TRUE : FALSE);
}

void CWinRelayDlg::ShowInvalidAddress() {
    MessageBoxW(m_hDlg, Widen(TEXT_INVALID_IP).c_str(), Widen(TEXT_INVALID_IP_CAPTION).c_str(),
                MB_ICONINFORMATION | MB_OK);
}

void CWinRelayDlg::SelectServerField() {
    HWND hEdit = GetDlgItem(m_hDlg, IDC_EDIT_SERVERIP);
    SendMessageW(hEdit, EM_SETSEL, 0, -1);
    SendMessageW(hEdit, EM_SCROLLCARET, 0, 0);
    SetFocus(hEdit);
}

void CWinRelayDlg::ShowAbout() {
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), m_hDlg, AboutProc,
                    0);
}

void CWinRelayDlg::ShowStats() {
    if (m_hStats == nullptr) {
        m_hStats = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_STATS),
                                      m_hDlg, StatsProc, reinterpret_cast<LPARAM>(this));
        if (m_hStats == nullptr) {
            return;
        }
        // Values start at 150 dialog units, right of the longest label.
        const int nTabStop = 150;
        SendDlgItemMessageW(m_hStats, IDC_LIST_STATS, LB_SETTABSTOPS, 1,
                            reinterpret_cast<LPARAM>(&nTabStop));
        RefreshStats();
        SetTimer(m_hStats, IDT_STATS, STATS_REFRESH_MS, nullptr);
        ShowWindow(m_hStats, SW_SHOW);
    }
    SetForegroundWindow(m_hStats);
}

INT_PTR CALLBACK CWinRelayDlg::StatsProc(HWND hDlg, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    if (nMsg == WM_INITDIALOG) {
        SetWindowLongPtrW(hDlg, DWLP_USER, lParam);
        return TRUE;
    }
    auto* pThis = reinterpret_cast<CWinRelayDlg*>(GetWindowLongPtrW(hDlg, DWLP_USER));
    if (pThis == nullptr) {
        return FALSE;
    }
    switch (nMsg) {
        case WM_TIMER:
            if (wParam == IDT_STATS) {
                pThis->RefreshStats();
                return TRUE;
            }
            break;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDOK) {
                DestroyWindow(hDlg);
                return TRUE;
            }
            break;
        case WM_DESTROY:
            KillTimer(hDlg, IDT_STATS);
            pThis->m_hStats = nullptr;
            break;
        default:
            break;
    }
    return FALSE;
}

void CWinRelayDlg::RefreshStats() {
    if (m_hStats == nullptr) {
        return;
    }
    if (m_bServiceView) {
        SendStatusRequest();  // its reply refreshes the list again
    }
    FillStats(m_bServiceView ? ComposeServiceStatsRows(m_serviceStatus)
                             : ComposeStatsRows(m_core.GetStats(), &m_core.Clock()));
}

void CWinRelayDlg::FillStats(const std::vector<CStatsRow>& vRows) {
    HWND hList = GetDlgItem(m_hStats, IDC_LIST_STATS);
    const LRESULT nTop = SendMessageW(hList, LB_GETTOPINDEX, 0, 0);
    SendMessageW(hList, WM_SETREDRAW, FALSE, 0);
    SendMessageW(hList, LB_RESETCONTENT, 0, 0);
    for (const CStatsRow& row : vRows) {
        const std::wstring strRow = Widen(row.strLabel + "\t" + row.strValue);
        SendMessageW(hList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(strRow.c_str()));
    }
    SendMessageW(hList, LB_SETTOPINDEX, static_cast<WPARAM>(nTop), 0);
    SendMessageW(hList, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(hList, nullptr, TRUE);
}

void CWinRelayDlg::DefaultSysCommand(unsigned) {
    m_bSysCommandHandled = false;  // the dialog manager carries it out
}

int CWinRelayDlg::ShownLineCount() const {
    return static_cast<int>(SendMessageW(m_hLog, LB_GETCOUNT, 0, 0));
}

bool CWinRelayDlg::ClearLines() {
    SendMessageW(m_hLog, LB_RESETCONTENT, 0, 0);
    return true;
}

void CWinRelayDlg::ShowLine(const std::string& strLine) {
    const std::wstring strWide = Widen(strLine);
    SendMessageW(m_hLog, LB_INSERTSTRING, static_cast<WPARAM>(-1),
                 reinterpret_cast<LPARAM>(strWide.c_str()));
}

void CWinRelayDlg::PageDown() {
    SendMessageW(m_hLog, WM_VSCROLL, SB_PAGEDOWN, 0);
}

void CWinRelayDlg::ShowStatus(const std::string& strText) {
    SetWindowTextW(m_hStatus, Widen(strText).c_str());
    UpdateWindow(m_hStatus);  // drawn now, so that a showing's cost is known
}

void CWinRelayDlg::OnBatchClose() {
    if (!m_output.HasHeld()) {
        return;
    }
    // Shown by the frame timer: Windows makes WM_TIMER only while no other
    // message waits, so a datagram that comes meanwhile (the answer to the
    // request just relayed, say) is relayed before the window draws. The
    // timer alone would not do: a steady stream of datagrams would hold the
    // lines back for ever, so the end of a batch shows them once their
    // showing is a frame overdue.
    const long long nNowUs = NowMicroseconds();
    if (!m_bHeldSince) {
        m_bHeldSince = true;
        m_nHeldSinceUs = nNowUs;
    }
    const long long nDueUs = std::max(m_nNextShowUs, m_nHeldSinceUs);
    if (nNowUs - nDueUs >= FRAME_MS * 1000) {
        ShowHeld();
    } else if (!m_bFrameTimer) {
        const long long nWaitMs = std::max<long long>(nDueUs - nNowUs, 0) / 1000 + 1;
        const UINT nMs = static_cast<UINT>(std::min<long long>(nWaitMs, 1000));
        m_bFrameTimer = SetTimer(m_hDlg, IDT_FRAME, nMs, nullptr) != 0;
    }
}

void CWinRelayDlg::ShowHeld() {
    if (m_bFrameTimer) {
        KillTimer(m_hDlg, IDT_FRAME);
        m_bFrameTimer = false;
    }
    const long long nStartUs = NowMicroseconds();
    const bool bDrew = m_output.HasHeld();
    m_bHeldSince = false;
    m_output.ShowHeld();
    if (bDrew) {
        const long long nSpentUs = NowMicroseconds() - nStartUs;
        m_nNextShowUs = nStartUs + std::max(FRAME_MS * 1000, DRAW_SHARE * nSpentUs);
    }
}

void CWinRelayDlg::ShowHeldLines(const std::vector<std::string>& vLines, size_t nLines,
                                 int nPages) {
    HWND hList = m_hLog;
    // With its drawing off the list only stores the lines; otherwise a
    // full list redraws every visible line for each one added.
    SendMessageW(hList, WM_SETREDRAW, FALSE, 0);
    for (size_t i = 0; i < nLines; ++i) {
        const std::wstring strLine = Widen(vLines[i]);
        SendMessageW(hList, LB_INSERTSTRING, static_cast<WPARAM>(-1),
                     reinterpret_cast<LPARAM>(strLine.c_str()));
    }
    // As far as the pages that came would have scrolled it, one by one,
    // until the end of the list shows. The lines are all of one height,
    // so every page moves the list as far as the first (the list stops
    // at its end); one move for them all, since each page costs the list
    // an update of its scroll bar.
    if (nPages > 0) {
        const LRESULT nTop = SendMessageW(hList, LB_GETTOPINDEX, 0, 0);
        SendMessageW(hList, WM_VSCROLL, SB_PAGEDOWN, 0);
        const LRESULT nStep = SendMessageW(hList, LB_GETTOPINDEX, 0, 0) - nTop;
        if (nStep > 0 && nPages > 1) {
            const LRESULT nLast = SendMessageW(hList, LB_GETCOUNT, 0, 0) - 1;
            const LRESULT nWanted = nTop + nStep * static_cast<LRESULT>(nPages);
            SendMessageW(hList, LB_SETTOPINDEX, static_cast<WPARAM>(std::min(nWanted, nLast)), 0);
        }
    }
    SendMessageW(hList, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(hList, nullptr, TRUE);
    UpdateWindow(hList);  // drawn now, so that its cost is known
}

bool CWinRelayDlg::AttachService(const wchar_t* pszPipe, DWORD nTimeoutMs) {
    if (m_hDlg != nullptr || m_bServiceView) {
        return false;
    }
    DWORD nError = 0;
    m_pService = CServicePipe::Open(pszPipe, CONTROL_LOG_LINES_DEFAULT, nTimeoutMs,
                                    &m_serviceStatus, &nError);
    if (!m_pService) {
        return false;
    }
    m_bServiceView = true;
    m_strServicePipe = Narrow(pszPipe);
    return true;
}

void CWinRelayDlg::InitServiceView() {
    SetWindowTextW(m_hDlg, Widen(TEXT_WIN_SERVICE_CAPTION).c_str());
    m_console.OnInitViewer(m_serviceStatus.strServerText);
    ShowStatus(m_serviceStatus.strStatusText);
    AddServiceLine(FormatText(TEXT_WIN_SERVICE_ATTACHED, m_strServicePipe.c_str()));
    for (const std::string& strLine : m_serviceStatus.vLog) {
        AddServiceLine(strLine);
    }
    m_pService->Follower().SetLive([this](const std::string& strLine, uint64_t nSkipped) {
        if (nSkipped > 0) {
            AddServiceLine(
                FormatText(TEXT_WIN_SERVICE_SKIPPED, static_cast<unsigned long long>(nSkipped)));
        }
        AddServiceLine(strLine);
        // Most lines come with a change of the counts.
        SetTimer(m_hDlg, IDT_SERVICE_STATUS, SERVICE_STATUS_MS, nullptr);
    });
    if (!m_pService->Start(m_hDlg, WM_SERVICE_LINES)) {
        OnServiceGone();
    }
}

void CWinRelayDlg::AddServiceLine(const std::string& strLine) {
    // Bounded as the window's own log is: emptied once it holds more.
    if (ShownLineCount() > LOG_LINE_LIMIT) {
        ClearLines();
    }
    ShowLine(strLine);
    const LRESULT nCount = SendMessageW(m_hLog, LB_GETCOUNT, 0, 0);
    SendMessageW(m_hLog, LB_SETTOPINDEX, static_cast<WPARAM>(nCount > 0 ? nCount - 1 : 0), 0);
}

void CWinRelayDlg::OnServiceLines() {
    if (m_pService && m_pService->IsOpen() && !m_pService->TakeLines()) {
        OnServiceGone();
    }
}

void CWinRelayDlg::SendStatusRequest() {
    if (!m_pService || !m_pService->IsOpen()) {
        return;
    }
    if (m_bStatusAsked) {
        m_bStatusAgain = true;
        return;
    }
    m_bStatusAsked = m_pService->RequestStatus(
        0, [this](const CControlReplyReader& reply) { OnServiceStatus(reply); });
}

void CWinRelayDlg::OnServiceStatus(const CControlReplyReader& reply) {
    m_bStatusAsked = false;
    if (reply.IsOk()) {
        m_serviceStatus = reply.Status();
        ShowStatus(m_serviceStatus.strStatusText);
        if (m_hStats != nullptr) {
            FillStats(ComposeServiceStatsRows(m_serviceStatus));
        }
    }
    if (m_bStatusAgain) {
        m_bStatusAgain = false;
        SetTimer(m_hDlg, IDT_SERVICE_STATUS, SERVICE_STATUS_MS, nullptr);
    }
}

void CWinRelayDlg::ApplyToService() {
    const std::string strText = GetServerFieldText();
    // Judged here first as the window's own Apply judges it (the service
    // judges alike), so that a mistyped address is refused at once.
    if (IsValidIP(strText.data(), static_cast<int>(strText.size())) == 0) {
        ShowInvalidAddress();
        SelectServerField();
        return;
    }
    if (!m_pService || !m_pService->IsOpen()) {
        AddServiceLine(TEXT_WIN_SERVICE_NOT_SENT);
        return;
    }
    if (m_pService->Role() != EControlRole::CHANGE) {
        ShowReadOnly(strText);
        return;
    }
    const bool bSent =
        m_pService->SetServer(strText, [this, strText](const CControlReplyReader& reply) {
            // The service's log lines of the change come to the log as live
            // lines; the reply tells only whether it was taken. A box opens
            // out of the pipe's reading, from a posted message's turn.
            if (reply.IsOk()) {
                m_console.DisableApply();
                return;
            }
            const std::string& strError = reply.Error();
            if (strError.rfind(CONTROL_ERROR_INVALID_ADDRESS, 0) == 0) {
                ShowInvalidAddress();
                SelectServerField();
            } else if (strError.rfind(CONTROL_ERROR_DENIED, 0) == 0) {
                ShowReadOnly(strText);
            } else {
                AddServiceLine(FormatText(TEXT_WIN_SERVICE_REFUSED, strError.c_str()));
            }
        });
    if (!bSent) {
        AddServiceLine(TEXT_WIN_SERVICE_NOT_SENT);
    }
}

void CWinRelayDlg::ShowReadOnly(const std::string& strAddress) {
    MessageBoxW(m_hDlg, Widen(FormatText(TEXT_WIN_SERVICE_READ_ONLY, strAddress.c_str())).c_str(),
                Widen(TEXT_INVALID_IP_CAPTION).c_str(), MB_ICONINFORMATION | MB_OK);
}

void CWinRelayDlg::OnServiceGone() {
    KillTimer(m_hDlg, IDT_SERVICE_STATUS);
    AddServiceLine(TEXT_WIN_SERVICE_GONE);
    ShowStatus(TEXT_WIN_SERVICE_GONE_STATUS);
}

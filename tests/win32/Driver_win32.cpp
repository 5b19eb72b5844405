// lanvoy_driver.exe: drives a running Lanvoy.exe from outside, as a person
// would, through its window: finds it by its caption, reads its controls,
// types, presses keys and buttons, opens the About box and the statistics.
//
//   lanvoy_driver.exe gui APP INI     the window's cases (APP is Lanvoy.exe,
//                                     INI its settings file); ends with
//                                     "N passed, N failed"
//   lanvoy_driver.exe layout APP      the layout's cases at the display's
//                                     scale: every text shows whole
//   lanvoy_driver.exe log             prints the log list, one line each
//   lanvoy_driver.exe status          prints the status line
//   lanvoy_driver.exe apply ADDRESS   types ADDRESS and presses Apply
//   lanvoy_driver.exe title           prints the window's title
//   lanvoy_driver.exe box             prints the text of the window's message
//                                     box and presses its OK; exit 1 where
//                                     none opens within 5 s
//   lanvoy_driver.exe stats           opens the statistics, prints their rows
//                                     (label, tab, value) and closes them
//   lanvoy_driver.exe close           closes the window through its close command
//   lanvoy_driver.exe hidden MS EXE [ARG]...
//                                     runs EXE on a window station that nobody
//                                     sees, with no standard handles and no
//                                     console (as a service or a remote shell
//                                     would), and prints "exit N", or "timeout"
//                                     where it has not ended after MS ms
//   lanvoy_driver.exe pipe REQUEST    a client of the service's control pipe:
//                                     prints the greeting and every line that
//                                     comes after REQUEST (sent with a line
//                                     feed), up to the reply's last line or
//                                     the end; exit 3 where no pipe answers
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "relay/Format.h"
#include "relay/RelayTexts.h"
#include "win32/ControlPipe.h"
#include "win32/ControlPipeClient.h"
#include "win32/InstanceMarker.h"
#include "win32/WinText.h"
#include "win32/resource.h"

namespace {

void Out(const std::string& str) {
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), str.data(), static_cast<DWORD>(str.size()), &n,
              nullptr);
}

// Polls fn every 20 ms for up to nMs.
bool WaitFor(const std::function<bool()>& fn, int nMs = 5000) {
    for (int i = 0; i < nMs / 20; ++i) {
        if (fn()) {
            return true;
        }
        Sleep(20);
    }
    return fn();
}

HWND FindDialog(const wchar_t* pszCaption) {
    return FindWindowW(L"#32770", pszCaption);
}

HWND MainWindow(int nMs = 10000) {
    HWND h = nullptr;
    // The relay's window, or the window that shows the running service.
    WaitFor(
        [&] {
            return (h = FindDialog(L"Velmaro - Lanvoy")) != nullptr ||
                   (h = FindDialog(L"Lanvoy — 服务 (Lanvoy)")) != nullptr;
        },
        nMs);
    return h;
}

std::wstring Text(HWND h) {
    wchar_t aBuf[1024] = {};
    SendMessageW(h, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(aBuf));
    return aBuf;
}

// Every line of a list box, in order.
std::vector<std::wstring> ListLines(HWND hList) {
    std::vector<std::wstring> v;
    const int n = static_cast<int>(SendMessageW(hList, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        const int nLen = static_cast<int>(SendMessageW(hList, LB_GETTEXTLEN, i, 0));
        std::wstring s(static_cast<size_t>(nLen) + 1, L'\0');
        SendMessageW(hList, LB_GETTEXT, i, reinterpret_cast<LPARAM>(s.data()));
        s.resize(static_cast<size_t>(nLen));
        v.push_back(s);
    }
    return v;
}

std::vector<std::wstring> LogLines(HWND hDlg) {
    return ListLines(GetDlgItem(hDlg, IDC_LIST_LOG));
}

// Sends one datagram to the relay's client-facing port on this host from a
// port the system picks: never a client's port, so it is dropped.
bool SendFromAWrongPort() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return false;
    }
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9920);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char aData[122] = {'w'};
    const bool bSent = s != INVALID_SOCKET &&
                       sendto(s, aData, sizeof aData, 0, reinterpret_cast<const sockaddr*>(&to),
                              sizeof to) == sizeof aData;
    if (s != INVALID_SOCKET) {
        closesocket(s);
    }
    WSACleanup();
    return bSent;
}

// The rows of the statistics dialog's list, "label<TAB>value" each.
std::vector<std::wstring> StatsRows(HWND hStats) {
    return ListLines(GetDlgItem(hStats, IDC_LIST_STATS));
}

bool HasRow(HWND hStats, const std::wstring& strRow) {
    for (const std::wstring& s : StatsRows(hStats)) {
        if (s == strRow) {
            return true;
        }
    }
    return false;
}

// The text of a log line after its time stamp.
std::wstring AfterStamp(const std::wstring& s) {
    const size_t n = s.find(L"] ");
    return n == std::wstring::npos ? s : s.substr(n + 2);
}

void TypeInto(HWND hDlg, const std::wstring& str) {
    SendMessageW(GetDlgItem(hDlg, IDC_EDIT_SERVERIP), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(str.c_str()));
}

void PressApply(HWND hDlg) {
    PostMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(hDlg, IDOK)));
}

void Key(HWND hTarget, UINT nKey) {
    PostMessageW(hTarget, WM_KEYDOWN, nKey, 1);
    PostMessageW(hTarget, WM_KEYUP, nKey, 0xC0000001);
}

// The whole file, read by its UTF-16 name (the folder may be named in any
// language); empty where it cannot be read.
std::string ReadFile(const std::wstring& strPath) {
    const HANDLE h = CreateFileW(strPath.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return std::string();
    }
    std::string strData;
    char aBuf[4096];
    DWORD n = 0;
    while (::ReadFile(h, aBuf, sizeof aBuf, &n, nullptr) && n > 0) {
        strData.append(aBuf, n);
    }
    CloseHandle(h);
    return strData;
}

// Runs APP with the arguments, its standard output into a pipe, and returns
// what it wrote; *pExit is its exit code, or STILL_ACTIVE where it did not
// end within nMs (it is then ended).
std::string RunForOutput(const std::wstring& strApp, const std::wstring& strArgs, DWORD* pExit,
                         DWORD nMs = 10000) {
    *pExit = STILL_ACTIVE;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE hRead = nullptr, hWrite = nullptr;
    if (!CreatePipe(&hRead, &hWrite, &sa, 0)) {
        return std::string();
    }
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = hWrite;
    si.hStdError = hWrite;
    PROCESS_INFORMATION pi{};
    std::wstring strCmd = L"\"" + strApp + L"\" " + strArgs;
    const BOOL bStarted = CreateProcessW(nullptr, strCmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                         nullptr, &si, &pi);
    CloseHandle(hWrite);
    std::string strOut;
    if (bStarted) {
        if (WaitForSingleObject(pi.hProcess, nMs) != WAIT_OBJECT_0) {
            TerminateProcess(pi.hProcess, 1);
            WaitForSingleObject(pi.hProcess, 5000);
        } else {
            GetExitCodeProcess(pi.hProcess, pExit);
        }
        char aBuf[4096];
        DWORD n = 0;
        while (::ReadFile(hRead, aBuf, sizeof aBuf, &n, nullptr) && n > 0) {
            strOut.append(aBuf, n);
        }
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(hRead);
    return strOut;
}

struct CRun {
    int nPassed = 0;
    int nFailed = 0;
    void Check(bool bOk, const std::string& strName, const std::wstring& strDetail = L"") {
        if (bOk) {
            ++nPassed;
            Out("ok - " + strName + "\n");
        } else {
            ++nFailed;
            Out("not ok - " + strName + (strDetail.empty() ? "" : ": " + Narrow(strDetail)) + "\n");
        }
    }
};

// The stamp of a log line, its brackets included.
std::wstring Stamp(const std::wstring& s) {
    const size_t n = s.find(L"] ");
    return n == std::wstring::npos ? std::wstring() : s.substr(0, n + 1);
}

// Apply pressed as the window's own button does, returning once it is done.
void ApplyNow(HWND hDlg, const std::wstring& strAddress) {
    TypeInto(hDlg, strAddress);
    DWORD_PTR nResult = 0;
    SendMessageTimeoutW(hDlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                        reinterpret_cast<LPARAM>(GetDlgItem(hDlg, IDOK)), SMTO_NORMAL, 10000,
                        &nResult);
}

// The list box carries the sort style, so every line must be put at the end
// (LB_INSERTSTRING at -1): a line added at its sorted place (LB_ADDSTRING)
// lands above older lines whose texts sort after it. Two applies within one
// second whose writes fail give such lines: "SiteServer IP ..." sorts before
// the first apply's "设置文件 ..." line. The settings file is a directory
// meanwhile, so that the writes fail; it is put back afterwards. The two
// addresses are none of the host's own, which would add a warning line each;
// the window runs in a network namespace of its own, so nothing can reach
// them.
void CheckLogOrder(CRun& run, HWND hDlg, const std::wstring& strIni) {
    const std::wstring strAside = strIni + L".aside";
    if (!MoveFileW(strIni.c_str(), strAside.c_str()) ||
        !CreateDirectoryW(strIni.c_str(), nullptr)) {
        run.Check(false, "the settings file could be made unwritable");
        return;
    }
    bool bSameSecond = false;
    std::vector<std::wstring> vTail;
    for (int nTry = 0; nTry < 5 && !bSameSecond; ++nTry) {
        // At the start of a second, so that both applies fall within it.
        SYSTEMTIME st{};
        WaitFor(
            [&] {
                GetSystemTime(&st);
                return st.wMilliseconds < 200;
            },
            2000);
        ApplyNow(hDlg, L"198.19.0.4");
        ApplyNow(hDlg, L"198.19.0.5");
        const std::vector<std::wstring> v = LogLines(hDlg);
        if (v.size() < 4) {
            break;
        }
        vTail.assign(v.end() - 4, v.end());
        bSameSecond = Stamp(vTail[0]) == Stamp(vTail[3]) && !Stamp(vTail[0]).empty();
    }
    run.Check(bSameSecond, "two applies within one second");
    const auto fnFailed = [](const std::wstring& s) {
        const std::wstring strText = AfterStamp(s);
        return strText.rfind(L"设置文件 ", 0) == 0 &&
               strText.find(L" 写入出错 (") != std::wstring::npos;
    };
    run.Check(vTail.size() == 4 && AfterStamp(vTail[0]) == L"SiteServer IP 地址已更新!" &&
                  fnFailed(vTail[1]) && AfterStamp(vTail[2]) == L"SiteServer IP 地址已更新!" &&
                  fnFailed(vTail[3]),
              "log lines in the order they came, though their texts sort otherwise",
              vTail.empty() ? L"" : vTail[1] + L" | " + vTail[2]);
    RemoveDirectoryW(strIni.c_str());
    run.Check(MoveFileW(strAside.c_str(), strIni.c_str()) != FALSE, "the settings file is back");
}

// The popup menu that shows, of the menu windows (class #32768) the system
// may keep hidden.
BOOL CALLBACK FindVisibleMenu(HWND h, LPARAM lParam) {
    wchar_t aClass[16] = {};
    GetClassNameW(h, aClass, 16);
    if (std::wstring(aClass) == L"#32768" && IsWindowVisible(h)) {
        *reinterpret_cast<HWND*>(lParam) = h;
        return FALSE;
    }
    return TRUE;
}

HWND VisiblePopupMenu() {
    HWND hFound = nullptr;
    EnumWindows(FindVisibleMenu, reinterpret_cast<LPARAM>(&hFound));
    return hFound;
}

// A right click in the list opens the window menu there: the About and
// statistics entries and Close, with the states of a fixed-size window; its About entry (chosen
// by its mnemonic) opens the About box, and Escape closes the menu.
void CheckWindowMenu(CRun& run, HWND hDlg) {
    HWND hList = GetDlgItem(hDlg, IDC_LIST_LOG);
    for (const bool bChoose : {false, true}) {
        SetForegroundWindow(hDlg);
        PostMessageW(hList, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(20, 20));
        PostMessageW(hList, WM_RBUTTONUP, 0, MAKELPARAM(20, 20));
        HWND hPopup = nullptr;
        WaitFor([&] { return (hPopup = VisiblePopupMenu()) != nullptr; });
        run.Check(hPopup != nullptr, "a right click in the list opens a menu");
        if (hPopup == nullptr) {
            return;
        }
        if (!bChoose) {
            const HMENU hMenu = reinterpret_cast<HMENU>(SendMessageW(hPopup, MN_GETHMENU, 0, 0));
            if (hMenu == nullptr || GetMenuItemCount(hMenu) < 0) {
                // Wine keeps menus per process: another's cannot be read.
                Out("ok - the menu's entries # SKIP another process's menu is not readable here\n");
            } else {
                const auto fnState = [hMenu](UINT nID) {
                    return GetMenuState(hMenu, nID, MF_BYCOMMAND);
                };
                run.Check(fnState(0x0010) != static_cast<UINT>(-1) &&
                              fnState(SC_CLOSE) != static_cast<UINT>(-1),
                          "it is the window menu, with About and Close");
                run.Check((fnState(SC_MINIMIZE) & MF_GRAYED) == 0 &&
                              (fnState(SC_MAXIMIZE) == static_cast<UINT>(-1) ||
                               (fnState(SC_MAXIMIZE) & MF_GRAYED) != 0) &&
                              (fnState(SC_SIZE) == static_cast<UINT>(-1) ||
                               (fnState(SC_SIZE) & MF_GRAYED) != 0),
                          "Minimise on, Maximise and Size off, as for a fixed-size window");
            }
            Key(hPopup, VK_ESCAPE);
            run.Check(WaitFor([&] { return VisiblePopupMenu() == nullptr; }),
                      "Escape closes the menu");
            Sleep(200);
            run.Check(IsWindow(hDlg) && FindDialog(L"关于 Lanvoy") == nullptr,
                      "and nothing else happens");
            continue;
        }
        // Up from no selection is the last entry, the statistics; once more,
        // the About entry above it.
        Key(hPopup, VK_UP);
        Key(hPopup, VK_UP);
        Key(hPopup, VK_RETURN);
        HWND hAbout = nullptr;
        WaitFor([&] { return (hAbout = FindDialog(L"关于 Lanvoy")) != nullptr; });
        run.Check(hAbout != nullptr, "the menu's About entry opens the About box");
        if (VisiblePopupMenu() != nullptr) {
            Key(VisiblePopupMenu(), VK_ESCAPE);
        }
        if (hAbout != nullptr) {
            PostMessageW(hAbout, WM_COMMAND, IDCANCEL, 0);
            WaitFor([&] { return !IsWindow(hAbout); });
        }
        run.Check(WaitFor([&] { return IsWindowEnabled(hDlg) != FALSE; }),
                  "the window takes input again");
    }
}

// Whether a control's text shows whole on one line: its extent in the
// control's own font against the control's client width.
struct CTextFit {
    int cxText = 0;
    int cxClient = 0;
    bool Fits() const { return cxText > 0 && cxText <= cxClient; }
};

// The font a dialog template names (DS_SETFONT), made as the dialog manager
// makes it at this display's scale: the window's own font handle belongs to
// its process and measures nothing here.
struct CTemplateFont {
    std::wstring strFace;
    int nPoints = 0;
    int nWeight = 0;
    bool bItalic = false;
    int nCharset = DEFAULT_CHARSET;
};

bool ReadTemplateFont(const std::wstring& strApp, int nDialogId, CTemplateFont* pFont) {
    const HMODULE hApp = LoadLibraryExW(strApp.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (hApp == nullptr) {
        return false;
    }
    bool bOk = false;
    const HRSRC hRes = FindResourceW(hApp, MAKEINTRESOURCEW(nDialogId), RT_DIALOG);
    const HGLOBAL hData = hRes != nullptr ? LoadResource(hApp, hRes) : nullptr;
    const auto* p = hData != nullptr ? static_cast<const WORD*>(LockResource(hData)) : nullptr;
    // DLGTEMPLATEEX: version 1, signature 0xFFFF, then help id, extended
    // style and style (DWORDs), the count of items and x, y, cx, cy.
    if (p != nullptr && p[0] == 1 && p[1] == 0xFFFF) {
        const DWORD nStyle = *reinterpret_cast<const DWORD*>(p + 6);
        p += 13;
        const auto fnSkipSzOrOrd = [&p] {
            if (*p == 0xFFFF) {
                p += 2;
            } else {
                while (*p++ != 0) {
                }
            }
        };
        fnSkipSzOrOrd();     // menu
        fnSkipSzOrOrd();     // class
        while (*p++ != 0) {  // title
        }
        if (nStyle & DS_SETFONT) {
            pFont->nPoints = p[0];
            pFont->nWeight = p[1];
            pFont->bItalic = (p[2] & 0xFF) != 0;
            pFont->nCharset = p[2] >> 8;
            pFont->strFace = reinterpret_cast<const wchar_t*>(p + 3);
            bOk = true;
        }
    }
    FreeLibrary(hApp);
    return bOk;
}

CTemplateFont s_font;

HFONT MakeTemplateFont(HDC hdc) {
    return CreateFontW(-MulDiv(s_font.nPoints, GetDeviceCaps(hdc, LOGPIXELSY), 72), 0, 0, 0,
                       s_font.nWeight, s_font.bItalic, FALSE, FALSE,
                       static_cast<BYTE>(s_font.nCharset), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, s_font.strFace.c_str());
}

CTextFit MeasureText(HWND hCtrl, const std::wstring& strText) {
    CTextFit fit;
    RECT rc{};
    GetClientRect(hCtrl, &rc);
    fit.cxClient = rc.right - rc.left;
    HDC hdc = GetDC(hCtrl);
    const HFONT hFont = MakeTemplateFont(hdc);
    HGDIOBJ hOld = SelectObject(hdc, hFont);
    SIZE size{};
    if (GetTextExtentPoint32W(hdc, strText.c_str(), static_cast<int>(strText.size()), &size)) {
        fit.cxText = size.cx;
    }
    SelectObject(hdc, hOld);
    DeleteObject(hFont);
    ReleaseDC(hCtrl, hdc);
    return fit;
}

// The label as it is drawn, read back from the screen: its last glyph must
// be the colon (two dots one above the other in the last columns with ink),
// not the "r" of "SiteServer" where the text broke or was cut, and the ink
// must end before the label's right edge.
bool LabelShowsWhole(HWND hLabel, std::wstring* pDetail) {
    RECT rc{};
    GetClientRect(hLabel, &rc);
    const int cx = rc.right, cy = rc.bottom;
    if (cx <= 2 || cy <= 2) {
        *pDetail = L"no size";
        return false;
    }
    // From the screen: another process's window gives no pixels of its own.
    POINT pt{0, 0};
    ClientToScreen(hLabel, &pt);
    HDC hdc = GetDC(nullptr);
    HDC hdcMem = CreateCompatibleDC(hdc);
    HBITMAP hBitmap = CreateCompatibleBitmap(hdc, cx, cy);
    HGDIOBJ hOld = SelectObject(hdcMem, hBitmap);
    BitBlt(hdcMem, 0, 0, cx, cy, hdc, pt.x, pt.y, SRCCOPY);
    std::vector<int> vLuma(static_cast<size_t>(cx) * cy);
    for (int y = 0; y < cy; ++y) {
        for (int x = 0; x < cx; ++x) {
            const COLORREF c = GetPixel(hdcMem, x, y);
            vLuma[static_cast<size_t>(y) * cx + x] =
                (GetRValue(c) * 30 + GetGValue(c) * 59 + GetBValue(c) * 11) / 100;
        }
    }
    SelectObject(hdcMem, hOld);
    DeleteObject(hBitmap);
    DeleteDC(hdcMem);
    ReleaseDC(nullptr, hdc);
    // The background is the lightest shade; ink is what is clearly darker.
    const int nBack = *std::max_element(vLuma.begin(), vLuma.end());
    const auto fnInk = [&](int x, int y) {
        return vLuma[static_cast<size_t>(y) * cx + x] < nBack - 96;
    };
    int xLast = -1;
    for (int x = 0; x < cx; ++x) {
        for (int y = 0; y < cy; ++y) {
            if (fnInk(x, y)) {
                xLast = x;
            }
        }
    }
    if (xLast < 0) {
        *pDetail = L"no ink";
        return false;
    }
    // Vertical runs of ink in the last two columns with ink.
    int nRuns = 0;
    bool bInRun = false;
    for (int y = 0; y < cy; ++y) {
        const bool bInk = fnInk(xLast, y) || (xLast > 0 && fnInk(xLast - 1, y));
        nRuns += bInk && !bInRun;
        bInRun = bInk;
    }
    *pDetail = L"ink ends at " + std::to_wstring(xLast) + L" of " + std::to_wstring(cx) + L", in " +
               std::to_wstring(nRuns) + L" runs";
    return nRuns == 2 && xLast < cx - 1;
}

// The layout at the display's scale: the label, the status line (with
// counts of seven digits each) and the About box's texts show whole, and
// the window fits on the screen.
int RunLayoutCases(const std::wstring& strApp) {
    CRun run;
    run.Check(ReadTemplateFont(strApp, IDD_MAIN, &s_font), "the window's font from its template");
    HWND hDlg = MainWindow();
    run.Check(hDlg != nullptr, "the window is found by its caption");
    if (hDlg == nullptr) {
        Out("0 passed, 1 failed\n");
        return 1;
    }
    HDC hdcScreen = GetDC(nullptr);
    const int nDpi = GetDeviceCaps(hdcScreen, LOGPIXELSX);
    ReleaseDC(nullptr, hdcScreen);
    Out("# display at " + std::to_string(nDpi) + " dots per inch, the font " +
        Narrow(s_font.strFace) + " at " + std::to_string(s_font.nPoints) + " points\n");
    HWND hLabel = FindWindowExW(hDlg, nullptr, L"Static", L"SiteServer IP:");
    run.Check(hLabel != nullptr, "the field's label");
    if (hLabel != nullptr) {
        const CTextFit fit = MeasureText(hLabel, L"SiteServer IP:");
        Out("# in the dialog's font the label takes " + std::to_string(fit.cxText) + " of " +
            std::to_string(fit.cxClient) + " pixels\n");
        SetForegroundWindow(hDlg);
        InvalidateRect(hDlg, nullptr, TRUE);
        UpdateWindow(hDlg);
        Sleep(300);
        std::wstring strDetail;
        run.Check(LabelShowsWhole(hLabel, &strDetail),
                  "the whole label shows at " + std::to_string(nDpi) + " dpi", strDetail);
        Out("# drawn: " + Narrow(strDetail) + "\n");
        RECT rcLabel{}, rcEdit{};
        GetWindowRect(hLabel, &rcLabel);
        GetWindowRect(GetDlgItem(hDlg, IDC_EDIT_SERVERIP), &rcEdit);
        run.Check(rcLabel.right <= rcEdit.left, "and stays left of the address field");
    }
    HWND hStatus = GetDlgItem(hDlg, IDC_STATIC_STATUS);
    const CTextFit fitStatus = MeasureText(hStatus, L"客户包: 9999999 , 服务包: 9999999");
    run.Check(fitStatus.Fits(), "the status line with seven-digit counts shows whole",
              std::to_wstring(fitStatus.cxText) + L" > " + std::to_wstring(fitStatus.cxClient));
    HWND hApply = GetDlgItem(hDlg, IDOK);
    const CTextFit fitApply = MeasureText(hApply, L"应用 (A)");
    run.Check(fitApply.cxText > 0 && fitApply.cxText <= fitApply.cxClient,
              "the Apply button's text fits it",
              std::to_wstring(fitApply.cxText) + L" > " + std::to_wstring(fitApply.cxClient));
    RECT rcDlg{};
    GetWindowRect(hDlg, &rcDlg);
    run.Check(rcDlg.right - rcDlg.left <= GetSystemMetrics(SM_CXSCREEN) &&
                  rcDlg.bottom - rcDlg.top <= GetSystemMetrics(SM_CYSCREEN),
              "the window fits on the screen");
    // The About box at the same scale.
    PostMessageW(hDlg, WM_SYSCOMMAND, 0x0010, 0);
    HWND hAbout = nullptr;
    WaitFor([&] { return (hAbout = FindDialog(L"关于 Lanvoy")) != nullptr; });
    run.Check(hAbout != nullptr, "the About box opens");
    if (hAbout != nullptr) {
        run.Check(ReadTemplateFont(strApp, IDD_ABOUTBOX, &s_font), "the About box's font");
        HWND hVersion = FindWindowExW(hAbout, nullptr, L"Static", L"Lanvoy Version 1.0");
        const CTextFit fitVersion = MeasureText(hVersion, L"Lanvoy Version 1.0");
        run.Check(hVersion != nullptr && fitVersion.Fits(), "its version text shows whole");
        const CTextFit fitOk = MeasureText(GetDlgItem(hAbout, IDOK), L"确定");
        run.Check(fitOk.cxText > 0 && fitOk.cxText <= fitOk.cxClient, "its OK button's text fits");
        Sleep(300);
        PostMessageW(hAbout, WM_COMMAND, IDCANCEL, 0);
        WaitFor([&] { return !IsWindow(hAbout); });
    }
    Out(std::to_string(run.nPassed) + " passed, " + std::to_string(run.nFailed) + " failed\n");
    return run.nFailed == 0 ? 0 : 1;
}

int RunGuiCases(const std::wstring& strApp, const std::wstring& strIni) {
    CRun run;
    HWND hDlg = MainWindow();
    run.Check(hDlg != nullptr, "the window is found by its caption");
    if (hDlg == nullptr) {
        Out("0 passed, 1 failed\n");
        return 1;
    }
    HWND hEdit = GetDlgItem(hDlg, IDC_EDIT_SERVERIP);
    HWND hApply = GetDlgItem(hDlg, IDOK);
    HWND hStatus = GetDlgItem(hDlg, IDC_STATIC_STATUS);
    const DWORD nThread = GetWindowThreadProcessId(hDlg, nullptr);

    // What a person sees at start.
    run.Check(Text(hStatus) == L"客户包: 0 , 服务包: 0", "status line", Text(hStatus));
    run.Check(Text(hApply) == L"应用 (&A)", "Apply button text", Text(hApply));
    run.Check(FindWindowExW(hDlg, nullptr, L"Static", L"SiteServer IP:") != nullptr,
              "the field's label");
    run.Check(Text(hEdit) == L"127.0.0.1", "the address from the settings file", Text(hEdit));
    run.Check(!IsWindowEnabled(hApply), "Apply disabled at start");
    const std::vector<std::wstring> vStart = LogLines(hDlg);
    // 127.0.0.1 is this host's own: one warning, then the two start-up lines.
    run.Check(
        vStart.size() == 3 &&
            AfterStamp(vStart[0]) == Widen(FormatText(TEXT_SERVER_IS_OWN_ADDRESS, "127.0.0.1")) &&
            AfterStamp(vStart[1]) == L"已就绪...,等待客户端中转请求!" &&
            AfterStamp(vStart[2]) == L"已就绪...,等待服务端中转请求!",
        "the own-address warning and the two start-up lines",
        vStart.empty() ? L"" : vStart.front());
    const LONG nStyle = GetWindowLongW(hDlg, GWL_STYLE);
    run.Check((nStyle & WS_MINIMIZEBOX) && !(nStyle & WS_MAXIMIZEBOX) && !(nStyle & WS_THICKFRAME),
              "minimise box, no maximise box, fixed size");
    run.Check((GetWindowLongW(hDlg, GWL_EXSTYLE) & WS_EX_APPWINDOW) != 0, "own taskbar entry");

    // Typing enables Apply.
    TypeInto(hDlg, L"1.2.3");
    run.Check(WaitFor([&] { return IsWindowEnabled(hApply) != FALSE; }), "typing enables Apply");

    // A refused address: the message box, then the whole text selected and focused.
    const std::string strIniBefore = ReadFile(strIni);
    PressApply(hDlg);
    HWND hBox = nullptr;
    WaitFor([&] { return (hBox = FindDialog(L"提示")) != nullptr; });
    run.Check(hBox != nullptr, "the refusal's message box");
    if (hBox != nullptr) {
        HWND hText = GetDlgItem(hBox, 0xFFFF);
        run.Check(Text(hText) == L"IP 地址无效,请重输!", "the refusal's text", Text(hText));
        run.Check(GetWindow(hBox, GW_OWNER) == hDlg, "owned by the main window");
        PostMessageW(hBox, WM_COMMAND, IDOK, 0);
        WaitFor([&] { return !IsWindow(hBox); });
    }
    DWORD nStart = 1, nEnd = 0;
    WaitFor([&] {
        SendMessageW(hEdit, EM_GETSEL, reinterpret_cast<WPARAM>(&nStart),
                     reinterpret_cast<LPARAM>(&nEnd));
        return nStart == 0 && nEnd == 5;
    });
    run.Check(nStart == 0 && nEnd == 5, "the whole text selected afterwards");
    GUITHREADINFO gti{};
    gti.cbSize = sizeof gti;
    WaitFor([&] { return GetGUIThreadInfo(nThread, &gti) && gti.hwndFocus == hEdit; });
    run.Check(gti.hwndFocus == hEdit, "and the field has the focus");
    run.Check(ReadFile(strIni) == strIniBefore, "the settings file unchanged");
    run.Check(IsWindowEnabled(hApply) != FALSE, "Apply still enabled");

    // An accepted address: stored, logged, Apply disabled.
    TypeInto(hDlg, L"127.0.0.2");
    PressApply(hDlg);
    const bool bStored = WaitFor(
        [&] { return ReadFile(strIni).find("SiteServerIP=127.0.0.2") != std::string::npos; });
    run.Check(bStored, "an accepted address is stored", Widen(ReadFile(strIni)));
    run.Check(WaitFor([&] {
                  const auto v = LogLines(hDlg);
                  return !v.empty() && AfterStamp(v.back()) == L"SiteServer IP 地址已更新!";
              }),
              "and logged");
    run.Check(WaitFor([&] { return !IsWindowEnabled(hApply); }), "and Apply disabled");

    // Escape changes nothing and never closes the window.
    Key(hEdit, VK_ESCAPE);
    Key(hDlg, VK_ESCAPE);
    Sleep(300);
    run.Check(IsWindow(hDlg) && IsWindowVisible(hDlg), "Escape leaves the window open");

    // Enter in the field is Apply.
    TypeInto(hDlg, L"127.0.0.3");
    Key(hEdit, VK_RETURN);
    run.Check(WaitFor([&] {
                  return ReadFile(strIni).find("SiteServerIP=127.0.0.3") != std::string::npos;
              }),
              "Enter in the field applies");
    run.Check(IsWindow(hDlg) != FALSE, "and the window stays");

    // The About box through the system command.
    PostMessageW(hDlg, WM_SYSCOMMAND, 0x0010, 0);
    HWND hAbout = nullptr;
    WaitFor([&] { return (hAbout = FindDialog(L"关于 Lanvoy")) != nullptr; });
    run.Check(hAbout != nullptr, "the About box opens");
    if (hAbout != nullptr) {
        run.Check(FindWindowExW(hAbout, nullptr, L"Static", L"Lanvoy Version 1.0") != nullptr,
                  "it names the version");
        run.Check(Text(GetDlgItem(hAbout, IDOK)) == L"确定", "its OK button");
        run.Check(!IsWindowEnabled(hDlg), "the main window takes no input meanwhile");
        PostMessageW(hAbout, WM_COMMAND, IDCANCEL, 0);  // Escape's command
        run.Check(WaitFor([&] { return !IsWindow(hAbout); }), "Escape closes the About box");
        run.Check(WaitFor([&] { return IsWindowEnabled(hDlg) != FALSE; }),
                  "the main window as it was");
    }

    // The statistics through the window menu's command: they name the
    // reason of a dropped datagram, and the window relays on while they
    // are open (modeless; refreshed once a second).
    run.Check(SendFromAWrongPort(), "a datagram from a wrong port is sent");
    PostMessageW(hDlg, WM_SYSCOMMAND, 0x0030, 0);
    HWND hStats = nullptr;
    WaitFor([&] { return (hStats = FindDialog(L"统计信息")) != nullptr; });
    run.Check(hStats != nullptr, "the statistics open");
    if (hStats != nullptr) {
        run.Check(WaitFor([&] { return HasRow(hStats, L"丢弃 (客户端侧, 端口不符)\t1"); }),
                  "they show the dropped datagram's reason",
                  StatsRows(hStats).size() > 2 ? StatsRows(hStats)[2] : L"");
        run.Check(HasRow(hStats, L"客户包 (已中转请求)\t0"), "and the relayed count");
        run.Check(IsWindowEnabled(hDlg) != FALSE, "the main window takes input meanwhile");
        SendFromAWrongPort();
        run.Check(WaitFor([&] { return HasRow(hStats, L"丢弃 (客户端侧, 端口不符)\t2"); }),
                  "a datagram read while they are open shows within the refresh");
        run.Check(Text(GetDlgItem(hStats, IDCANCEL)) == L"关闭", "their close button");
        PostMessageW(hStats, WM_COMMAND, IDCANCEL, 0);
        run.Check(WaitFor([&] { return !IsWindow(hStats); }), "closing them");
        run.Check(IsWindow(hDlg) != FALSE, "the main window stays");
    }

    // F1 opens the About box, from the field and from the list.
    for (HWND hFrom : {hEdit, GetDlgItem(hDlg, IDC_LIST_LOG)}) {
        const std::string strFrom = hFrom == hEdit ? "the field" : "the list";
        SetForegroundWindow(hDlg);
        Key(hFrom, VK_F1);
        HWND hBoxF1 = nullptr;
        WaitFor([&] { return (hBoxF1 = FindDialog(L"关于 Lanvoy")) != nullptr; });
        run.Check(hBoxF1 != nullptr, "F1 in " + strFrom + " opens the About box");
        if (hBoxF1 != nullptr) {
            PostMessageW(hBoxF1, WM_COMMAND, IDCANCEL, 0);
            WaitFor([&] { return !IsWindow(hBoxF1); });
        }
        run.Check(WaitFor([&] { return IsWindowEnabled(hDlg) != FALSE; }) && IsWindow(hDlg),
                  "and the window is back after it");
    }

    CheckWindowMenu(run, hDlg);

    // --version and --help answer on standard output, also while a copy
    // runs, and start no window.
    DWORD nExit = 0;
    const std::string strVersion = RunForOutput(strApp, L"--version", &nExit);
    run.Check(strVersion == "Lanvoy " LANVOY_VERSION "\r\n" && nExit == 0,
              "--version answers with the name and version, status 0",
              Widen(strVersion) + L" exit " + std::to_wstring(nExit));
    const std::string strHelp = RunForOutput(strApp, L"--help", &nExit);
    // In the UI language: English, or Chinese where it is (as in the
    // window's tests, which run in a Chinese locale).
    const bool bEnglishHelp =
        strHelp.rfind("Usage: Lanvoy.exe [OPTION]...\r\n", 0) == 0 &&
        strHelp.find("  --version  output version information and exit\r\n") != std::string::npos;
    const bool bChineseHelp =
        strHelp.rfind("用法: Lanvoy.exe [选项]...\r\n", 0) == 0 &&
        strHelp.find("  --version  显示版本信息并退出\r\n") != std::string::npos;
    run.Check((bEnglishHelp || bChineseHelp) && nExit == 0,
              "--help answers with the usage text, status 0", Widen(strHelp));
    run.Check(FindDialog(L"Velmaro - Lanvoy") == hDlg && LogLines(hDlg).size() >= 2,
              "the running copy is as it was");

    // The marker is this user's, in this session's namespace.
    const std::wstring strMarker = InstanceMarkerName();
    run.Check(
        strMarker.rfind(L"Local\\CorvaleLanvoyForSiteServer-", 0) == 0 && strMarker.size() > 34,
        "the marker's name names the session's namespace and the user", strMarker);
    HANDLE hMine = OpenMutexW(SYNCHRONIZE, FALSE, strMarker.c_str());
    run.Check(hMine != nullptr, "the running copy holds this user's marker", strMarker);
    if (hMine != nullptr) {
        CloseHandle(hMine);
    }
    HANDLE hBare = OpenMutexW(SYNCHRONIZE, FALSE, INSTANCE_MARKER_BASE);
    run.Check(hBare == nullptr, "and no marker shared by every user");
    if (hBare != nullptr) {
        CloseHandle(hBare);
    }

    // A second start ends at once, and silently.
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring strCmd = L"\"" + strApp + L"\"";
    if (CreateProcessW(nullptr, strCmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                       &pi)) {
        const DWORD nWait = WaitForSingleObject(pi.hProcess, 10000);
        run.Check(nWait == WAIT_OBJECT_0, "a second start ends at once");
        if (nWait != WAIT_OBJECT_0) {
            TerminateProcess(pi.hProcess, 1);
        }
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    } else {
        run.Check(false, "a second start could be made");
    }
    run.Check(FindDialog(L"Velmaro - Lanvoy") == hDlg, "the first window is still the one");

    CheckLogOrder(run, hDlg, strIni);

    Out(std::to_string(run.nPassed) + " passed, " + std::to_string(run.nFailed) + " failed\n");
    return run.nFailed == 0 ? 0 : 1;
}

// The "hidden" command: a window station of its own is never visible, and
// the child gets neither standard handles nor a console to attach to.
int RunHidden(int nWaitMs, int argc, wchar_t** argv) {
    const HWINSTA hVisible = GetProcessWindowStation();
    const HWINSTA hStation = CreateWindowStationW(L"LanvoyDriverHidden", 0, GENERIC_ALL, nullptr);
    if (hStation == nullptr || !SetProcessWindowStation(hStation)) {
        Out("no window station: " + std::to_string(GetLastError()) + "\n");
        return 3;
    }
    const HDESK hDesktop = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    SetProcessWindowStation(hVisible);
    if (hDesktop == nullptr) {
        Out("no desktop: " + std::to_string(GetLastError()) + "\n");
        return 3;
    }
    std::wstring strCommand;
    for (int i = 0; i < argc; ++i) {
        strCommand += (i == 0 ? L"\"" : L" \"") + std::wstring(argv[i]) + L"\"";
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.lpDesktop = const_cast<wchar_t*>(L"LanvoyDriverHidden\\Default");
    si.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, strCommand.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                        nullptr, nullptr, &si, &pi)) {
        Out("no process: " + std::to_string(GetLastError()) + "\n");
        return 3;
    }
    const DWORD nWait = WaitForSingleObject(pi.hProcess, static_cast<DWORD>(nWaitMs));
    DWORD nExit = 0;
    GetExitCodeProcess(pi.hProcess, &nExit);
    if (nWait != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 1);
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    Out(nWait == WAIT_OBJECT_0 ? "exit " + std::to_string(nExit) + "\n" : "timeout\n");
    return nWait == WAIT_OBJECT_0 ? 0 : 4;
}

int RunPipeRequest(const std::wstring& strRequest) {
    CControlPipeClient client;
    if (const DWORD nError = client.Open(CONTROL_PIPE_NAME, 5000)) {
        Out("open failed " + std::to_string(nError) + "\n");
        return nError == ERROR_FILE_NOT_FOUND ? 3 : 4;
    }
    const char* apszRoles[] = {"denied", "read", "change"};
    Out(std::string("role ") + apszRoles[static_cast<int>(client.Role())] + "\n");
    if (!client.Send(Narrow(strRequest) + "\n")) {
        Out("send failed\n");
        return 1;
    }
    std::string strLine;
    while (client.ReadLine(&strLine)) {
        Out(strLine + "\n");
        if (strLine == "ok" || strLine.rfind("error", 0) == 0) {
            return 0;
        }
    }
    Out(client.TimedOut() ? "timeout\n" : "end\n");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring strCmd = argc > 1 ? argv[1] : L"";
    if (strCmd == L"gui" && argc > 3) {
        return RunGuiCases(argv[2], argv[3]);
    }
    if (strCmd == L"layout" && argc > 2) {
        return RunLayoutCases(argv[2]);
    }
    if (strCmd == L"hidden" && argc > 3) {
        return RunHidden(_wtoi(argv[2]), argc - 3, argv + 3);
    }
    if (strCmd == L"pipe" && argc > 2) {
        return RunPipeRequest(argv[2]);
    }
    HWND hDlg = MainWindow(strCmd == L"find" ? 10000 : 3000);
    if (hDlg == nullptr) {
        Out("no window\n");
        return 3;
    }
    if (strCmd == L"log") {
        for (const std::wstring& s : LogLines(hDlg)) {
            Out(Narrow(s) + "\n");
        }
        return 0;
    }
    if (strCmd == L"status") {
        Out(Narrow(Text(GetDlgItem(hDlg, IDC_STATIC_STATUS))) + "\n");
        return 0;
    }
    if (strCmd == L"apply" && argc > 2) {
        TypeInto(hDlg, argv[2]);
        PressApply(hDlg);
        return 0;
    }
    if (strCmd == L"title") {
        Out(Narrow(Text(hDlg)) + "\n");
        return 0;
    }
    if (strCmd == L"box") {
        HWND hBox = nullptr;
        if (!WaitFor([&] { return (hBox = FindDialog(L"提示")) != nullptr; })) {
            Out("no box\n");
            return 1;
        }
        Out(Narrow(Text(GetDlgItem(hBox, 0xFFFF))) + "\n");
        PostMessageW(hBox, WM_COMMAND, IDOK, 0);
        return WaitFor([&] { return !IsWindow(hBox); }) ? 0 : 1;
    }
    if (strCmd == L"stats") {
        PostMessageW(hDlg, WM_SYSCOMMAND, 0x0030, 0);
        HWND hStats = nullptr;
        if (!WaitFor([&] { return (hStats = FindDialog(L"统计信息")) != nullptr; })) {
            Out("no statistics\n");
            return 1;
        }
        // The first rows may come with the first refresh.
        WaitFor([&] { return !StatsRows(hStats).empty(); });
        for (const std::wstring& s : StatsRows(hStats)) {
            Out(Narrow(s) + "\n");
        }
        PostMessageW(hStats, WM_COMMAND, IDCANCEL, 0);
        return WaitFor([&] { return !IsWindow(hStats); }) ? 0 : 1;
    }
    if (strCmd == L"close") {
        PostMessageW(hDlg, WM_SYSCOMMAND, SC_CLOSE, 0);
        return WaitFor([&] { return !IsWindow(hDlg); }) ? 0 : 1;
    }
    if (strCmd == L"find") {
        return 0;
    }
    Out("usage: lanvoy_driver.exe gui APP INI | layout APP | log | status | apply ADDRESS | title "
        "| box | stats | close | find | hidden MS EXE [ARG]... | pipe REQUEST\n");
    return 2;
}

// lanvoy_driver.exe: drives a running Lanvoy.exe from outside, as a person
// would, through its window: finds it by its caption, reads its controls,
// types, presses keys and buttons, opens the About box and the statistics.
//
//   lanvoy_driver.exe gui APP INI     the window's cases (APP is Lanvoy.exe,
//                                     INI its settings file); ends with
//                                     "N passed, N failed"
//   lanvoy_driver.exe log             prints the log list, one line each
//   lanvoy_driver.exe status          prints the status line
//   lanvoy_driver.exe apply ADDRESS   types ADDRESS and presses Apply
//   lanvoy_driver.exe close           closes the window through its close command
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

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
    WaitFor([&] { return (h = FindDialog(L"Velmaro - Lanvoy")) != nullptr; }, nMs);
    return h;
}

std::wstring Text(HWND h) {
    wchar_t aBuf[1024] = {};
    SendMessageW(h, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(aBuf));
    return aBuf;
}

std::vector<std::wstring> LogLines(HWND hDlg) {
    HWND hList = GetDlgItem(hDlg, IDC_LIST_LOG);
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
    HWND hList = GetDlgItem(hStats, IDC_LIST_STATS);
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

std::string ReadFile(const std::wstring& strPath) {
    std::ifstream in(Narrow(strPath), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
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
// meanwhile, so that the writes fail; it is put back afterwards.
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
        ApplyNow(hDlg, L"127.0.0.4");
        ApplyNow(hDlg, L"127.0.0.5");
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
    run.Check(vStart.size() == 2 && AfterStamp(vStart[0]) == L"已就绪...,等待客户端中转请求!" &&
                  AfterStamp(vStart[1]) == L"已就绪...,等待服务端中转请求!",
              "the two start-up lines", vStart.empty() ? L"" : vStart.back());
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring strCmd = argc > 1 ? argv[1] : L"";
    if (strCmd == L"gui" && argc > 3) {
        return RunGuiCases(argv[2], argv[3]);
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
    if (strCmd == L"close") {
        PostMessageW(hDlg, WM_SYSCOMMAND, SC_CLOSE, 0);
        return WaitFor([&] { return !IsWindow(hDlg); }) ? 0 : 1;
    }
    if (strCmd == L"find") {
        return 0;
    }
    Out("usage: lanvoy_driver.exe gui APP INI | log | status | apply ADDRESS | close | find\n");
    return 2;
}

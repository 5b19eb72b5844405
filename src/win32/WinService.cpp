#include "win32/WinService.h"

#include <winsock2.h>
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "console/CommandLineLanguage.h"
#include "console/CommandLineTexts.h"
#include "console/ConsoleTexts.h"
#include "console/ControlLogTap.h"
#include "console/ControlSession.h"
#include "console/HeadlessStart.h"
#include "console/HeadlessTexts.h"
#include "console/HeldOutput.h"
#include "console/LogStream.h"
#include "console/RelayCore.h"
#include "console/ServerSettings.h"
#include "console/WarningLines.h"
#include "relay/Format.h"
#include "settings/FileIO.h"
#include "settings/SettingsPath.h"
#include "win32/BoundedLogFile.h"
#include "win32/ControlPipe.h"
#include "win32/ControlPipeClient.h"
#include "win32/ServiceFolder.h"
#include "win32/WinRelayDlg.h"
#include "win32/WinText.h"
#include "win32/WinsockEndpoint.h"

namespace {

constexpr wchar_t kEventSourceKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Lanvoy";
constexpr wchar_t kControlWindowClass[] = L"LanvoyServiceControl";
// The account the service runs under: it needs no rights beyond its ports
// and its folder, and the executable may sit in a folder its users can write.
constexpr wchar_t kServiceAccount[] = L"NT AUTHORITY\\LocalService";
constexpr char kProgram[] = "Lanvoy.exe: ";

// Posted to the service thread's control window by the control handler:
// the stop, and the settings to be read again (SERVICE_CONTROL_PARAMCHANGE).
constexpr UINT WM_SERVICE_STOP = WM_APP + 32;
constexpr UINT WM_SERVICE_RELOAD = WM_APP + 33;

// How long --uninstall-service waits for a running service to stop.
constexpr DWORD UNINSTALL_STOP_WAIT_MS = 20000;
// How long a command that stored a new address waits for a service that is
// starting to run, so that it can be told to read its settings again.
constexpr DWORD RELOAD_START_WAIT_MS = 20000;
// The wait hints reported with the pending states: the start opens two
// sockets and reads one small file; the stop closes the sockets.
constexpr DWORD START_WAIT_HINT_MS = 10000;
constexpr DWORD STOP_WAIT_HINT_MS = 5000;

std::string CallFailed(const char* pszCall, DWORD nError) {
    return std::string(kProgram) + pszCall + ": " + SystemErrorText(nError) + " (" +
           std::to_string(nError) + ")\n";
}

std::string ServiceFile(const char* pszName) {
    const std::string strDir = ServiceDataDir();
    return strDir.empty() ? std::string() : strDir + "\\" + pszName;
}

std::wstring ExecutablePath() {
    std::wstring str(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, str.data(), static_cast<DWORD>(str.size()));
        if (n == 0) {
            return std::wstring();
        }
        if (n < str.size()) {
            str.resize(n);
            return str;
        }
        str.resize(str.size() * 2);
    }
}

// Closes a service handle when it goes.
class CScHandle {
public:
    explicit CScHandle(SC_HANDLE h = nullptr) : m_h(h) {}
    ~CScHandle() {
        if (m_h != nullptr) {
            CloseServiceHandle(m_h);
        }
    }
    CScHandle(const CScHandle&) = delete;
    CScHandle& operator=(const CScHandle&) = delete;
    void Reset(SC_HANDLE h) {
        if (m_h != nullptr) {
            CloseServiceHandle(m_h);
        }
        m_h = h;
    }
    SC_HANDLE Get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }

private:
    SC_HANDLE m_h;
};

// ---- The service's log: the file, and warnings to the event log ----

class CEventLog {
public:
    CEventLog() : m_hSource(RegisterEventSourceW(nullptr, LANVOY_SERVICE_NAME)) {}
    ~CEventLog() {
        if (m_hSource != nullptr) {
            DeregisterEventSource(m_hSource);
        }
    }
    CEventLog(const CEventLog&) = delete;
    CEventLog& operator=(const CEventLog&) = delete;

    void Report(WORD nType, std::string_view strText) {
        if (m_hSource == nullptr) {
            return;
        }
        const std::wstring strWide = Widen(std::string(strText));
        const wchar_t* apszStrings[] = {strWide.c_str()};
        ReportEventW(m_hSource, nType, 0, LANVOY_EVENT_LINE, nullptr, 1, 0, apszStrings, nullptr);
    }

private:
    HANDLE m_hSource;
};

// ---- The headless relay on the service thread ----

// The relay as the service runs it: the core with two Winsock endpoints,
// its log to the file and the event log. Lives on the service thread, whose
// message loop drives the endpoints; hWake is that thread's control window,
// where the resolver's wake-ups are posted.
class CServiceRelay {
public:
    explicit CServiceRelay(HWND hWake) : m_hWake(hWake), m_core(Parts()), m_pipe(Answers()) {
        m_log.SetBatch(&m_core.Batch());
        m_core.Batch().SetCloseStep([this] { m_log.Flush(); });
    }

    CControlPipe& Pipe() { return m_pipe; }

    // Opens the log file, reads the settings and opens the endpoints, each
    // step's lines logged.
    void Start() {
        // The folder is the install's, with its DACL (ServiceFolder.h). One
        // that is missing is not made here: this account cannot give it that
        // owner and DACL, and a folder it made would inherit %ProgramData%'s,
        // under which any user may put a Lanvoy.ini there and so choose the
        // server.
        const std::string strLog = ServiceFile("Lanvoy.log");
        const uint32_t nError = strLog.empty() ? ERROR_PATH_NOT_FOUND : m_file.Open(strLog);
        if (nError == ERROR_PATH_NOT_FOUND) {
            const std::string strDir = ServiceDataDir();
            m_events.Report(EVENTLOG_ERROR_TYPE,
                            FormatText(CommandLineText(CLI_SERVICE_FOLDER_MISSING),
                                       strDir.empty() ? "%ProgramData%\\Lanvoy" : strDir.c_str()));
        } else if (nError != 0) {
            m_events.Report(EVENTLOG_ERROR_TYPE,
                            FormatText(CommandLineText(CLI_SERVICE_LOG_FAILED), strLog.c_str(),
                                       SystemErrorText(nError).c_str()));
        }
        // The service's file is its own, in its own folder: none yet is
        // the first start.
        StartHeadless(&m_core, CHeadlessOptions());
        // The control channel after the endpoints, as lanvoyd opens its
        // own: one that cannot open is one line, and relaying goes on.
        std::string strError;
        if (!m_pipe.Start(&strError)) {
            m_core.Log().AddLog(FormatText(TEXT_CONTROL_FAILED, strError.c_str()));
        }
    }

    // The settings file read again, as lanvoyd does on SIGHUP, with its
    // lines.
    void Reload() { ReloadHeadless(&m_core); }

    // Closes both endpoints and logs the status text.
    void Stop() {
        m_pipe.Stop();
        m_core.CloseEndpoints();
        m_core.Log().AddLog(m_status.Text());
        m_log.Flush();
    }

    void OnResolverWake() { m_core.OnResolverWake(); }
    // The engine's timer (the silent-server watch) came, once.
    void OnEngineTimer() {
        KillTimer(m_hWake, IDT_ENGINE);
        m_core.OnTimer();
    }

    static constexpr UINT_PTR IDT_ENGINE = 1;

private:
    CControlAnswers Answers() {
        CControlAnswers answers;
        answers.pTap = &m_tap;
        answers.fnStatus = [this] {
            return ComposeControlStatus(m_core.GetStats(), LANVOY_VERSION,
                                        m_core.Settings().Location(),
                                        (GetTickCount64() - m_nStartMs) / 1000, m_status.Text());
        };
        answers.fnSetServer = [this](const std::string& strIP, std::string* pRefusal) {
            if (!AcceptControlAddress(strIP, pRefusal)) {
                return false;
            }
            ApplyHeadless(&m_core, strIP);
            return true;
        };
        return answers;
    }

    CRelayCoreParts Parts() {
        CRelayCoreParts parts(&m_tap, &m_status, &m_layer, &m_sockClient, &m_sockServer);
        parts.fnPostWake = [hWake = m_hWake] { PostMessageW(hWake, WM_RESOLVER_WAKE, 0, 0); };
        parts.fnArmTimer = [hWake = m_hWake](int nDelayMs) {
            SetTimer(hWake, IDT_ENGINE, static_cast<UINT>(std::max(nDelayMs, 1)), nullptr);
        };
        parts.strSettingsPath = ServiceFile("Lanvoy.ini");
        return parts;
    }

    HWND m_hWake;
    CBoundedLogFile m_file;
    CEventLog m_events;
    // Lines to the file with CR LF, those that come while the batch is open
    // in one write at its close; warnings also to the event log.
    CLogStream m_log{[this](const std::string& strLine, std::string* pOut) {
                         if (IsWarningLine(strLine)) {
                             m_events.Report(EVENTLOG_WARNING_TYPE, LineText(strLine));
                         }
                         pOut->append(strLine).append("\r\n");
                     },
                     [this](const std::string& strBytes) { m_file.Write(strBytes); }};
    // The log's last lines for the control channel, and its followers.
    CControlLogTap m_tap{m_log.List()};
    const ULONGLONG m_nStartMs = GetTickCount64();
    // Read at the stop and by the control channel's status.
    CComposedStatus m_status;
    CWinsockLayer m_layer;
    // Declared before the core, which closes them when it goes.
    CWinsockEndpoint m_sockClient;
    CWinsockEndpoint m_sockServer;
    CRelayCore m_core;
    // After the core, whose log and address it reads: it goes first.
    CControlPipe m_pipe;
};

// ---- The service's state, as the manager sees it ----

std::mutex g_statusLock;
SERVICE_STATUS_HANDLE g_hStatus = nullptr;
SERVICE_STATUS g_status{};
std::atomic<HWND> g_hControlWindow{nullptr};

// Reports a state; a pending state counts its check point up, so that the
// manager sees progress.
void ReportStatus(DWORD nState, DWORD nWaitHintMs = 0, DWORD nExitCode = NO_ERROR) {
    std::lock_guard<std::mutex> lock(g_statusLock);
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = nState;
    g_status.dwControlsAccepted =
        nState == SERVICE_RUNNING
            ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE
            : 0;
    g_status.dwWin32ExitCode = nExitCode;
    g_status.dwServiceSpecificExitCode = 0;
    g_status.dwWaitHint = nWaitHintMs;
    const bool bPending = nState == SERVICE_START_PENDING || nState == SERVICE_STOP_PENDING;
    g_status.dwCheckPoint = bPending ? g_status.dwCheckPoint + 1 : 0;
    SetServiceStatus(g_hStatus, &g_status);
}

// Runs on the dispatcher's thread: it only reports and hands the stop and
// the reload on to the service thread, which owns the relay.
DWORD WINAPI ControlHandler(DWORD nControl, DWORD, void*, void*) {
    switch (nControl) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN: {
            const HWND hWnd = g_hControlWindow.exchange(nullptr);
            if (hWnd != nullptr) {
                ReportStatus(SERVICE_STOP_PENDING, STOP_WAIT_HINT_MS);
                PostMessageW(hWnd, WM_SERVICE_STOP, 0, 0);
            }
            return NO_ERROR;
        }
        case SERVICE_CONTROL_PARAMCHANGE: {
            const HWND hWnd = g_hControlWindow.load();
            if (hWnd != nullptr) {
                PostMessageW(hWnd, WM_SERVICE_RELOAD, 0, 0);
            }
            return NO_ERROR;
        }
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

LRESULT CALLBACK ControlWindowProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    auto* pRelay = reinterpret_cast<CServiceRelay*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    switch (nMsg) {
        case WM_SERVICE_STOP:
            if (pRelay != nullptr) {
                pRelay->Stop();
            }
            PostQuitMessage(0);
            return 0;
        case WM_SERVICE_RELOAD:
            if (pRelay != nullptr) {
                pRelay->Reload();
            }
            return 0;
        case WM_RESOLVER_WAKE:
            if (pRelay != nullptr) {
                pRelay->OnResolverWake();
            }
            return 0;
        case WM_TIMER:
            if (pRelay != nullptr && wParam == CServiceRelay::IDT_ENGINE) {
                pRelay->OnEngineTimer();
                return 0;
            }
            return DefWindowProcW(hWnd, nMsg, wParam, lParam);
        default:
            return DefWindowProcW(hWnd, nMsg, wParam, lParam);
    }
}

HWND CreateControlWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ControlWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kControlWindowClass;
    RegisterClassW(&wc);
    return CreateWindowExW(0, kControlWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           wc.hInstance, nullptr);
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    g_hStatus = RegisterServiceCtrlHandlerExW(LANVOY_SERVICE_NAME, ControlHandler, nullptr);
    if (g_hStatus == nullptr) {
        return;
    }
    ReportStatus(SERVICE_START_PENDING, START_WAIT_HINT_MS);
    const HWND hWnd = CreateControlWindow();
    if (hWnd == nullptr) {
        ReportStatus(SERVICE_STOPPED, 0, GetLastError());
        return;
    }
    {
        CServiceRelay relay(hWnd);
        SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&relay));
        relay.Start();
        // Running also where an endpoint failed: its start-up line says so,
        // as in the window, and a stop still ends the service at once.
        g_hControlWindow.store(hWnd);
        ReportStatus(SERVICE_RUNNING);
        // The thread's messages (the endpoints', the resolver's, the stop)
        // and the control pipe's overlapped steps, in one wait: neither
        // waits for the other.
        for (bool bQuit = false; !bQuit;) {
            const std::vector<HANDLE> vWait = relay.Pipe().WaitHandles();
            const DWORD nWait = MsgWaitForMultipleObjectsEx(static_cast<DWORD>(vWait.size()),
                                                            vWait.data(), relay.Pipe().NextWaitMs(),
                                                            QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            const HANDLE hSignaled = nWait >= WAIT_OBJECT_0 && nWait < WAIT_OBJECT_0 + vWait.size()
                                         ? vWait[nWait - WAIT_OBJECT_0]
                                         : nullptr;
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    bQuit = true;
                    break;
                }
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (!bQuit) {
                relay.Pipe().Service(hSignaled);
            }
        }
        SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
    }
    DestroyWindow(hWnd);
    ReportStatus(SERVICE_STOPPED);
}

// ---- The commands ----

int RunService(std::string* pMessage) {
    SERVICE_TABLE_ENTRYW aTable[] = {{const_cast<LPWSTR>(LANVOY_SERVICE_NAME), ServiceMain},
                                     {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(aTable)) {
        const DWORD nError = GetLastError();
        *pMessage = CallFailed("StartServiceCtrlDispatcherW", nError);
        if (nError == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            *pMessage += CommandLineText(CLI_SERVICE_RUN_BY_SCM);
        }
        return 1;
    }
    return 0;
}

// Adds the event source, whose messages Lanvoy.exe holds.
DWORD AddEventSource(const std::wstring& strExe) {
    HKEY hKey = nullptr;
    DWORD nError = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEventSourceKey, 0, nullptr, 0,
                                   KEY_SET_VALUE, nullptr, &hKey, nullptr);
    if (nError != ERROR_SUCCESS) {
        return nError;
    }
    const DWORD nTypes = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    nError = RegSetValueExW(hKey, L"EventMessageFile", 0, REG_EXPAND_SZ,
                            reinterpret_cast<const BYTE*>(strExe.c_str()),
                            static_cast<DWORD>((strExe.size() + 1) * sizeof(wchar_t)));
    if (nError == ERROR_SUCCESS) {
        nError = RegSetValueExW(hKey, L"TypesSupported", 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&nTypes), sizeof nTypes);
    }
    RegCloseKey(hKey);
    return nError;
}

// Description, restart after failure (also after an exit with an error).
// Returns what failed; *pNote: what is worth saying though it did not fail.
std::string ConfigureService(SC_HANDLE hService, std::string* pNote) {
    std::string strFailed;
    std::wstring strDescription = Widen(LANVOY_SERVICE_DESCRIPTION);
    SERVICE_DESCRIPTIONW description{strDescription.data()};
    if (!ChangeServiceConfig2W(hService, SERVICE_CONFIG_DESCRIPTION, &description)) {
        strFailed += CallFailed("ChangeServiceConfig2W (description)", GetLastError());
    }
    // Restarts after 5 s, 5 s, then 60 s; the count starts again after a
    // day without failure.
    SC_ACTION aActions[] = {
        {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 60000}};
    SERVICE_FAILURE_ACTIONSW actions{};
    actions.dwResetPeriod = 24 * 60 * 60;
    actions.cActions = sizeof aActions / sizeof aActions[0];
    actions.lpsaActions = aActions;
    if (!ChangeServiceConfig2W(hService, SERVICE_CONFIG_FAILURE_ACTIONS, &actions)) {
        strFailed += CallFailed("ChangeServiceConfig2W (failure actions)", GetLastError());
    }
    // Windows since Vista knows the flag; a system that does not (Wine)
    // still restarts the service after a crash.
    SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
    if (!ChangeServiceConfig2W(hService, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) {
        const DWORD nError = GetLastError();
        if (nError == ERROR_INVALID_LEVEL) {
            *pNote = CommandLineText(CLI_SERVICE_NO_FAILURE_FLAG);
        } else {
            strFailed += CallFailed("ChangeServiceConfig2W (failure actions flag)", nError);
        }
    }
    return strFailed;
}

// Whether the process acts as an administrator (in an elevated token:
// under UAC, a member's token without elevation holds the group for denial
// only, and the check says no).
bool IsAdministrator() {
    BYTE aSid[SECURITY_MAX_SID_SIZE];
    DWORD nSize = sizeof aSid;
    BOOL bMember = FALSE;
    return CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, aSid, &nSize) &&
           CheckTokenMembership(nullptr, aSid, &bMember) && bMember;
}

// What a command that changed the service's settings file found the
// service doing.
enum class EServiceNotice {
    NOT_INSTALLED,
    NOT_RUNNING,  // installed; it reads the file when it starts
    TOLD,         // running, and told to read its settings again
    NOT_TOLD,     // running (or unknown), and could not be told
};

// Tells a running service to read its settings again, as a reload does
// for lanvoyd. A service that is starting is waited for a bounded time,
// for it may have read the file before it changed. *pError: the reason
// for NOT_TOLD.
EServiceNotice NotifySettingsChanged(SC_HANDLE hService, DWORD* pError) {
    SERVICE_STATUS status{};
    for (DWORD nWaited = 0;; nWaited += 250) {
        if (!QueryServiceStatus(hService, &status)) {
            *pError = GetLastError();
            return EServiceNotice::NOT_TOLD;
        }
        if (status.dwCurrentState != SERVICE_START_PENDING || nWaited >= RELOAD_START_WAIT_MS) {
            break;
        }
        Sleep(250);
    }
    if (status.dwCurrentState == SERVICE_STOPPED || status.dwCurrentState == SERVICE_STOP_PENDING) {
        return EServiceNotice::NOT_RUNNING;
    }
    if (!ControlService(hService, SERVICE_CONTROL_PARAMCHANGE, &status)) {
        *pError = GetLastError();
        return EServiceNotice::NOT_TOLD;
    }
    return EServiceNotice::TOLD;
}

// The same for a command that holds no handle of the service (--set-server).
EServiceNotice NotifySettingsChanged(DWORD* pError) {
    CScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm) {
        *pError = GetLastError();
        return EServiceNotice::NOT_TOLD;
    }
    CScHandle service(OpenServiceW(scm.Get(), LANVOY_SERVICE_NAME,
                                   SERVICE_QUERY_STATUS | SERVICE_PAUSE_CONTINUE));
    if (!service) {
        *pError = GetLastError();
        return *pError == ERROR_SERVICE_DOES_NOT_EXIST ? EServiceNotice::NOT_INSTALLED
                                                       : EServiceNotice::NOT_TOLD;
    }
    return NotifySettingsChanged(service.Get(), pError);
}

// What to tell about a new address after the notice; NOT_TOLD also gives
// exit code 1 (the address is stored, but not in service).
std::string NoticeText(EServiceNotice eNotice, DWORD nError) {
    switch (eNotice) {
        case EServiceNotice::NOT_INSTALLED:
            return CommandLineText(CLI_SET_SERVER_NOT_INSTALLED);
        case EServiceNotice::NOT_RUNNING:
            return CommandLineText(CLI_SET_SERVER_AT_START);
        case EServiceNotice::TOLD:
            return CommandLineText(CLI_SERVICE_TAKES_ADDRESS);
        case EServiceNotice::NOT_TOLD:
            break;
    }
    return FormatText(CommandLineText(CLI_SERVICE_NOT_TOLD),
                      (SystemErrorText(nError) + " (" + std::to_string(nError) + ")").c_str());
}

// The message for an address that could not be stored in strSettings:
// lack of rights where the process is no administrator says how to run
// it as one; every failure says that nothing changed.
std::string StoreFailedText(const std::string& strSettings, const std::string& strReason,
                            bool bRights) {
    const char* pszText = bRights && !IsAdministrator() ? CLI_STORE_NEEDS_ADMIN : CLI_STORE_FAILED;
    return std::string(kProgram) +
           FormatText(CommandLineText(pszText), strSettings.c_str(), strReason.c_str()) + "\n";
}

// --set-server: the folder made or checked as the install does it, the
// address stored as the install's --server stores it, then the service
// told where it runs.
int SetServer(const CServiceOptions& options, std::string* pMessage) {
    const std::string strSettings = ServiceFile("Lanvoy.ini");
    if (strSettings.empty()) {
        *pMessage = CallFailed("SHGetKnownFolderPath (ProgramData)", ERROR_PATH_NOT_FOUND);
        return 1;
    }
    std::string strRefused;
    if (const EFolderResult e = PrepareServiceFolder(ServiceDataDir(), &strRefused);
        e != EFolderResult::MADE && e != EFolderResult::TAKEN) {
        *pMessage = StoreFailedText(strSettings, strRefused, e == EFolderResult::DENIED);
        return 1;
    }
    if (const uint32_t nError = CIniServerSettings(strSettings).WriteServerIP(options.strServer)) {
        const bool bRights = nError == ERROR_ACCESS_DENIED || nError == ERROR_PRIVILEGE_NOT_HELD;
        *pMessage = StoreFailedText(strSettings, SystemErrorText(nError), bRights);
        return 1;
    }
    DWORD nError = 0;
    const EServiceNotice eNotice = NotifySettingsChanged(&nError);
    *pMessage = std::string(kProgram) + FormatText(TEXT_SETTINGS_STORED, strSettings.c_str()) +
                "\n" + NoticeText(eNotice, nError);
    return eNotice == EServiceNotice::NOT_TOLD ? 1 : 0;
}

int InstallService(const CServiceOptions& options, std::string* pMessage) {
    const std::wstring strExe = ExecutablePath();
    if (strExe.empty()) {
        *pMessage = CallFailed("GetModuleFileNameW", GetLastError());
        return 1;
    }
    CScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!scm) {
        const DWORD nError = GetLastError();
        *pMessage = CallFailed("OpenSCManagerW", nError);
        if (nError == ERROR_ACCESS_DENIED) {
            *pMessage += CommandLineText(CLI_SERVICE_NEEDS_ADMIN);
        }
        return 1;
    }
    const std::string strSettings = ServiceFile("Lanvoy.ini");
    if (strSettings.empty()) {
        *pMessage = CallFailed("SHGetKnownFolderPath (ProgramData)", ERROR_PATH_NOT_FOUND);
        return 1;
    }
    const std::string strDir = ServiceDataDir();
    std::string strRefused;
    if (const EFolderResult e = PrepareServiceFolder(strDir, &strRefused);
        e != EFolderResult::MADE && e != EFolderResult::TAKEN) {
        *pMessage = std::string(kProgram) + strRefused + "\n";
        return 1;
    }
    if (!options.strServer.empty()) {
        if (const uint32_t nError =
                CIniServerSettings(strSettings).WriteServerIP(options.strServer)) {
            *pMessage = std::string(kProgram) + SettingsWriteFailedLine(strSettings, nError) + "\n";
            return 1;
        }
    }
    const std::wstring strCommand = L"\"" + strExe + L"\" --service";
    // SERVICE_PAUSE_CONTINUE for the PARAMCHANGE that a running service
    // gets for a new address.
    const DWORD nAccess =
        SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_QUERY_STATUS | SERVICE_PAUSE_CONTINUE;
    bool bUpdated = false;
    CScHandle service(CreateServiceW(scm.Get(), LANVOY_SERVICE_NAME, LANVOY_SERVICE_NAME, nAccess,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                     SERVICE_ERROR_NORMAL, strCommand.c_str(), nullptr, nullptr,
                                     nullptr, kServiceAccount, L""));
    if (!service && GetLastError() == ERROR_SERVICE_EXISTS) {
        service.Reset(OpenServiceW(scm.Get(), LANVOY_SERVICE_NAME, nAccess));
        if (!service) {
            *pMessage = CallFailed("OpenServiceW", GetLastError());
            return 1;
        }
        if (!ChangeServiceConfigW(service.Get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                  SERVICE_ERROR_NORMAL, strCommand.c_str(), nullptr, nullptr,
                                  nullptr, kServiceAccount, L"", LANVOY_SERVICE_NAME)) {
            *pMessage = CallFailed("ChangeServiceConfigW", GetLastError());
            return 1;
        }
        bUpdated = true;
    } else if (!service) {
        const DWORD nError = GetLastError();
        *pMessage = CallFailed("CreateServiceW", nError);
        if (nError == ERROR_ACCESS_DENIED) {
            *pMessage += CommandLineText(CLI_SERVICE_NEEDS_ADMIN);
        }
        return 1;
    }
    std::string strNote;
    std::string strFailed = ConfigureService(service.Get(), &strNote);
    if (const DWORD nError = AddEventSource(strExe)) {
        strFailed += CallFailed("RegCreateKeyExW (event source)", nError);
    }
    const std::string strServer =
        options.strServer.empty()
            ? std::string()
            : FormatText(CommandLineText(CLI_SERVICE_SITESERVER), options.strServer.c_str());
    // A service installed before may run: a new address is put into
    // service at once, as --set-server does; anything else it reads at its
    // next start.
    std::string strState;
    bool bNotTold = false;
    if (bUpdated) {
        DWORD nError = 0;
        const EServiceNotice eNotice = NotifySettingsChanged(service.Get(), &nError);
        if (eNotice == EServiceNotice::NOT_RUNNING) {
            strState = CommandLineText(CLI_SERVICE_START_NOW);
        } else if (!options.strServer.empty()) {
            strState = NoticeText(eNotice, nError);
            bNotTold = eNotice == EServiceNotice::NOT_TOLD;
        } else {
            strState = CommandLineText(CLI_SERVICE_RUNS_ON);
        }
    }
    *pMessage =
        std::string(kProgram) +
        FormatText(CommandLineText(bUpdated ? CLI_SERVICE_UPDATED : CLI_SERVICE_INSTALLED),
                   Narrow(kServiceAccount).c_str(), Narrow(strCommand).c_str(), strSettings.c_str(),
                   strServer.c_str(), ServiceFile("Lanvoy.log").c_str()) +
        strState + strNote + strFailed;
    return strFailed.empty() && !bNotTold ? 0 : 1;
}

// Stops a running service, waiting a bounded time for it to end.
void StopForRemoval(SC_HANDLE hService) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(hService, &status) || status.dwCurrentState == SERVICE_STOPPED) {
        return;
    }
    ControlService(hService, SERVICE_CONTROL_STOP, &status);
    for (DWORD nWaited = 0; nWaited < UNINSTALL_STOP_WAIT_MS; nWaited += 250) {
        if (!QueryServiceStatus(hService, &status) || status.dwCurrentState == SERVICE_STOPPED) {
            return;
        }
        Sleep(250);
    }
}

int UninstallService(std::string* pMessage) {
    CScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm) {
        const DWORD nError = GetLastError();
        *pMessage = CallFailed("OpenSCManagerW", nError);
        if (nError == ERROR_ACCESS_DENIED) {
            *pMessage += CommandLineText(CLI_SERVICE_NEEDS_ADMIN);
        }
        return 1;
    }
    CScHandle service(
        OpenServiceW(scm.Get(), LANVOY_SERVICE_NAME, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service) {
        const DWORD nError = GetLastError();
        *pMessage = CallFailed("OpenServiceW", nError);
        if (nError == ERROR_ACCESS_DENIED) {
            *pMessage += CommandLineText(CLI_SERVICE_NEEDS_ADMIN);
        }
        return 1;
    }
    StopForRemoval(service.Get());
    if (!DeleteService(service.Get())) {
        *pMessage = CallFailed("DeleteService", GetLastError());
        return 1;
    }
    const LSTATUS nError = RegDeleteKeyW(HKEY_LOCAL_MACHINE, kEventSourceKey);
    *pMessage = std::string(kProgram) +
                FormatText(CommandLineText(CLI_SERVICE_REMOVED), ServiceDataDir().c_str());
    if (nError != ERROR_SUCCESS && nError != ERROR_FILE_NOT_FOUND) {
        *pMessage += CallFailed("RegDeleteKeyW (event source)", static_cast<DWORD>(nError));
        return 1;
    }
    return 0;
}

}  // namespace

std::string ServiceDataDir() {
    PWSTR pszPath = nullptr;
    std::string strDir;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &pszPath)) &&
        pszPath != nullptr) {
        strDir = Narrow(pszPath) + "\\Lanvoy";
    }
    CoTaskMemFree(pszPath);
    return strDir;
}

int RunServiceCommand(const CServiceOptions& options, std::string* pMessage) {
    pMessage->clear();
    switch (options.eCommand) {
        case EServiceCommand::RUN:
            return RunService(pMessage);
        case EServiceCommand::INSTALL:
            return InstallService(options, pMessage);
        case EServiceCommand::UNINSTALL:
            return UninstallService(pMessage);
        case EServiceCommand::SET_SERVER:
            return SetServer(options, pMessage);
        case EServiceCommand::STATUS:
            return RunPipeStatusCommand(pMessage);
        case EServiceCommand::NONE:
            break;
    }
    return 0;
}

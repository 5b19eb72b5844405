#include "win32/ControlPipe.h"

#include <sddl.h>

#include <algorithm>
#include <cstdlib>

#include "settings/FileIO.h"
#include "win32/WinText.h"

namespace {

// One read takes at most this much; a write hands the pipe at most this
// much of a client's queue at a time (copied: the session's queue may grow
// while the write is in flight).
constexpr DWORD READ_CHUNK = 4096;
constexpr size_t WRITE_CHUNK = 64 * 1024;
constexpr DWORD PIPE_BUFFER = 64 * 1024;
constexpr ULONGLONG CHECK_INTERVAL_MS = 1000;

std::string CallFailed(const char* pszCall, DWORD nError) {
    return std::string(pszCall) + ": " + SystemErrorText(nError) + " (" + std::to_string(nError) +
           ")";
}

// The DACL with the process's own account given all access too: the
// service's account makes every further instance, which takes
// FILE_CREATE_PIPE_INSTANCE.
PSECURITY_DESCRIPTOR MakeSecurity(DWORD* pError) {
    std::wstring strSddl = CONTROL_PIPE_SDDL;
    HANDLE hToken = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) {
        BYTE aBuf[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
        DWORD nLen = 0;
        LPWSTR pszSid = nullptr;
        if (GetTokenInformation(hToken, TokenUser, aBuf, sizeof aBuf, &nLen) &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(aBuf)->User.Sid, &pszSid)) {
            strSddl += L"(A;;FA;;;" + std::wstring(pszSid) + L")";
            LocalFree(pszSid);
        }
        CloseHandle(hToken);
    }
    PSECURITY_DESCRIPTOR pSd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(strSddl.c_str(), SDDL_REVISION_1,
                                                              &pSd, nullptr)) {
        *pError = GetLastError();
        return nullptr;
    }
    return pSd;
}

bool IsMemberNow(WELL_KNOWN_SID_TYPE eSid) {
    BYTE aSid[SECURITY_MAX_SID_SIZE];
    DWORD nSize = sizeof aSid;
    BOOL bMember = FALSE;
    // A null token: the thread's impersonation token, the client's.
    return CreateWellKnownSid(eSid, nullptr, aSid, &nSize) &&
           CheckTokenMembership(nullptr, aSid, &bMember) && bMember;
}

}  // namespace

EControlRole JudgePipeClient(HANDLE hPipe) {
    if (!ImpersonateNamedPipeClient(hPipe)) {
        return EControlRole::DENIED;
    }
    const bool bChange = IsMemberNow(WinBuiltinAdministratorsSid) || IsMemberNow(WinLocalSystemSid);
    if (!RevertToSelf()) {
        // The thread would go on as the client: nothing it does then is
        // the service's.
        std::abort();
    }
    return bChange ? EControlRole::CHANGE : EControlRole::READ;
}

struct CControlPipe::CInstance {
    HANDLE hPipe = INVALID_HANDLE_VALUE;
    OVERLAPPED ovRead{};  // also the listener's connect
    OVERLAPPED ovWrite{};
    bool bReadPending = false;
    bool bWritePending = false;
    bool bConnectedAtOnce = false;  // the listener's client came before the connect
    char aRead[READ_CHUNK];
    std::string strWriting;
    std::unique_ptr<CControlSession> pSession;

    CInstance() {
        ovRead.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ovWrite.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~CInstance() {
        // Nothing of ours may be in flight when the buffers go.
        if (bReadPending || bWritePending) {
            CancelIoEx(hPipe, nullptr);
            DWORD n = 0;
            if (bReadPending) {
                GetOverlappedResult(hPipe, &ovRead, &n, TRUE);
            }
            if (bWritePending) {
                GetOverlappedResult(hPipe, &ovWrite, &n, TRUE);
            }
        }
        if (hPipe != INVALID_HANDLE_VALUE) {
            CloseHandle(hPipe);
        }
        CloseHandle(ovRead.hEvent);
        CloseHandle(ovWrite.hEvent);
    }
    CInstance(const CInstance&) = delete;
    CInstance& operator=(const CInstance&) = delete;
};

CControlPipe::CControlPipe(CControlAnswers answers, std::wstring strName)
    : m_answers(std::move(answers)), m_strName(std::move(strName)) {}

CControlPipe::~CControlPipe() {
    Stop();
}

bool CControlPipe::Start(std::string* pError) {
    DWORD nError = 0;
    m_pSecurity = MakeSecurity(&nError);
    if (m_pSecurity == nullptr) {
        *pError = CallFailed("ConvertStringSecurityDescriptorToSecurityDescriptorW", nError);
        return false;
    }
    if (!Listen(true, pError)) {
        LocalFree(m_pSecurity);
        m_pSecurity = nullptr;
        return false;
    }
    m_bStarted = true;
    m_nLastCheckMs = GetTickCount64();
    m_answers.pTap->SetListener([this](const std::string& strLine) { OnLogLine(strLine); });
    return true;
}

void CControlPipe::Stop() {
    if (!m_bStarted) {
        return;
    }
    m_bStarted = false;
    m_answers.pTap->SetListener(nullptr);
    m_vClients.clear();
    m_pListener.reset();
    LocalFree(m_pSecurity);
    m_pSecurity = nullptr;
}

bool CControlPipe::Listen(bool bFirst, std::string* pError) {
    SECURITY_ATTRIBUTES sa{sizeof sa, m_pSecurity, FALSE};
    auto p = std::make_unique<CInstance>();
    const DWORD nOpen =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (bFirst ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    // One instance more than clients: the listener, which tells the one
    // too many that the server is full.
    p->hPipe = CreateNamedPipeW(
        m_strName.c_str(), nOpen,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        static_cast<DWORD>(m_limits.nMaxClients + 1), PIPE_BUFFER, READ_CHUNK, 0, &sa);
    if (p->hPipe == INVALID_HANDLE_VALUE) {
        const DWORD nError = GetLastError();
        *pError = Narrow(m_strName) + ": " + CallFailed("CreateNamedPipeW", nError);
        if (bFirst && nError == ERROR_ACCESS_DENIED) {
            *pError += "; another program holds the name";
        }
        return false;
    }
    // The flag refuses a name that exists already; the count of instances
    // says the same where a system ignores the flag.
    DWORD nInstances = 0;
    if (bFirst &&
        GetNamedPipeHandleStateW(p->hPipe, nullptr, &nInstances, nullptr, nullptr, nullptr, 0) &&
        nInstances > 1) {
        *pError = Narrow(m_strName) + ": another program holds the name (" +
                  std::to_string(nInstances - 1) + " instances of its own)";
        return false;
    }
    if (ConnectNamedPipe(p->hPipe, &p->ovRead)) {
        p->bConnectedAtOnce = true;
        SetEvent(p->ovRead.hEvent);
    } else {
        const DWORD nError = GetLastError();
        if (nError == ERROR_PIPE_CONNECTED) {
            p->bConnectedAtOnce = true;
            SetEvent(p->ovRead.hEvent);
        } else if (nError == ERROR_IO_PENDING) {
            p->bReadPending = true;
        } else {
            *pError = Narrow(m_strName) + ": " + CallFailed("ConnectNamedPipe", nError);
            return false;
        }
    }
    m_pListener = std::move(p);
    return true;
}

std::vector<HANDLE> CControlPipe::WaitHandles() const {
    std::vector<HANDLE> v;
    if (m_pListener) {
        v.push_back(m_pListener->ovRead.hEvent);
    }
    for (const auto& p : m_vClients) {
        if (p->bReadPending) {
            v.push_back(p->ovRead.hEvent);
        }
        if (p->bWritePending) {
            v.push_back(p->ovWrite.hEvent);
        }
    }
    return v;
}

DWORD CControlPipe::NextWaitMs() const {
    // Clients to check, or a listener to make again (one that failed).
    if (!m_bStarted || (m_vClients.empty() && m_pListener)) {
        return INFINITE;
    }
    const ULONGLONG nDue = m_nLastCheckMs + CHECK_INTERVAL_MS;
    const ULONGLONG nNow = GetTickCount64();
    return nNow >= nDue ? 0 : static_cast<DWORD>(nDue - nNow);
}

void CControlPipe::Service(HANDLE hSignaled) {
    if (!m_bStarted) {
        return;
    }
    if (hSignaled != nullptr) {
        if (m_pListener && hSignaled == m_pListener->ovRead.hEvent) {
            OnConnected();
        } else {
            for (size_t i = 0; i < m_vClients.size(); ++i) {
                CInstance* p = m_vClients[i].get();
                if (p->bReadPending && hSignaled == p->ovRead.hEvent) {
                    OnReadDone(p);
                    break;
                }
                if (p->bWritePending && hSignaled == p->ovWrite.hEvent) {
                    OnWriteDone(p);
                    break;
                }
            }
        }
    }
    const ULONGLONG nNow = GetTickCount64();
    const bool bCheck = nNow >= m_nLastCheckMs + CHECK_INTERVAL_MS;
    if (bCheck) {
        m_nLastCheckMs = nNow;
        if (!m_pListener) {
            std::string strError;
            Listen(false, &strError);  // one that failed before
        }
    }
    for (size_t i = 0; i < m_vClients.size();) {
        CInstance* p = m_vClients[i].get();
        CControlSession* pSession = p->pSession.get();
        if (pSession->IsFaulted() || (bCheck && pSession->IsOverdue(static_cast<int64_t>(nNow)))) {
            Close(p, true);
            continue;
        }
        if (!p->bWritePending && pSession->IsFinished()) {
            Close(p, false);
            continue;
        }
        // Either start may drop it (the client hung up).
        if (!p->bWritePending && pSession->Queued() > 0 && !StartWrite(p)) {
            continue;
        }
        if (!p->bReadPending && pSession->WantsInput() && !StartRead(p)) {
            continue;
        }
        ++i;
    }
}

void CControlPipe::OnConnected() {
    std::unique_ptr<CInstance> p = std::move(m_pListener);
    DWORD n = 0;
    p->bReadPending = false;
    const bool bConnected =
        p->bConnectedAtOnce || GetOverlappedResult(p->hPipe, &p->ovRead, &n, FALSE);
    ResetEvent(p->ovRead.hEvent);
    std::string strError;
    if (bConnected) {
        const EControlRole eRole = JudgePipeClient(p->hPipe);
        if (eRole == EControlRole::DENIED ||
            static_cast<int>(m_vClients.size()) >= m_limits.nMaxClients) {
            // A short farewell into the empty pipe, which takes it whole
            // at once; one that it does not take is not waited for.
            if (eRole != EControlRole::DENIED) {
                ++m_nClientsDropped;
            }
            const std::string strBye = ComposeFarewell(eRole, true);
            if (!WriteFile(p->hPipe, strBye.data(), static_cast<DWORD>(strBye.size()), nullptr,
                           &p->ovWrite) &&
                GetLastError() == ERROR_IO_PENDING) {
                p->bWritePending = true;  // cancelled as it goes
            }
            p.reset();
        } else {
            p->pSession = std::make_unique<CControlSession>(eRole, m_limits,
                                                            static_cast<int64_t>(GetTickCount64()));
            m_vClients.push_back(std::move(p));
        }
    }
    // The next client's instance, once this one is closed where it is not
    // kept (the instances are counted); where it cannot be made, the
    // channel serves those it has and tries again at the next check.
    p.reset();
    Listen(false, &strError);
}

bool CControlPipe::StartRead(CInstance* p) {
    ResetEvent(p->ovRead.hEvent);
    if (ReadFile(p->hPipe, p->aRead, READ_CHUNK, nullptr, &p->ovRead) ||
        GetLastError() == ERROR_IO_PENDING) {
        p->bReadPending = true;  // its event comes either way
        return true;
    }
    Close(p, false);  // it hung up
    return false;
}

void CControlPipe::OnReadDone(CInstance* p) {
    DWORD n = 0;
    p->bReadPending = false;
    const BOOL bOk = GetOverlappedResult(p->hPipe, &p->ovRead, &n, FALSE);
    ResetEvent(p->ovRead.hEvent);
    if (!bOk || n == 0) {
        Close(p, false);
        return;
    }
    CControlSession* pSession = p->pSession.get();
    pSession->Feed(p->aRead, n, static_cast<int64_t>(GetTickCount64()), m_answers);
    if (pSession->WasOverLong() && !pSession->IsFaulted()) {
        ++m_nClientsDropped;
    }
}

bool CControlPipe::StartWrite(CInstance* p) {
    CControlSession* pSession = p->pSession.get();
    p->strWriting.assign(pSession->Output(), std::min(pSession->Queued(), WRITE_CHUNK));
    ResetEvent(p->ovWrite.hEvent);
    if (WriteFile(p->hPipe, p->strWriting.data(), static_cast<DWORD>(p->strWriting.size()), nullptr,
                  &p->ovWrite) ||
        GetLastError() == ERROR_IO_PENDING) {
        p->bWritePending = true;
        return true;
    }
    Close(p, false);
    return false;
}

void CControlPipe::OnWriteDone(CInstance* p) {
    DWORD n = 0;
    p->bWritePending = false;
    const BOOL bOk = GetOverlappedResult(p->hPipe, &p->ovWrite, &n, FALSE);
    ResetEvent(p->ovWrite.hEvent);
    if (!bOk) {
        Close(p, false);
        return;
    }
    p->pSession->Consumed(n, static_cast<int64_t>(GetTickCount64()));
}

void CControlPipe::OnLogLine(const std::string& strLine) {
    // This runs inside the relay's work (a batch, a reload): only queues;
    // the writes start when the loop comes round (Service).
    std::string strLive;
    const int64_t nNow = static_cast<int64_t>(GetTickCount64());
    for (const auto& p : m_vClients) {
        CControlSession* pSession = p->pSession.get();
        if (!pSession->Follows() || !pSession->WantsInput()) {
            continue;
        }
        if (strLive.empty()) {
            strLive = ComposeControlLine(CONTROL_KEY_LIVE, strLine);
        }
        if (!pSession->TakeLiveLine(strLive, nNow)) {
            ++m_nLinesSkipped;
        }
    }
}

void CControlPipe::Close(CInstance* p, bool bFault) {
    if (bFault) {
        ++m_nClientsDropped;
    }
    m_vClients.erase(std::remove_if(m_vClients.begin(), m_vClients.end(),
                                    [p](const auto& pOwned) { return pOwned.get() == p; }),
                     m_vClients.end());
}

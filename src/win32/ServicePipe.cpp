#include "win32/ServicePipe.h"

#include <utility>

std::unique_ptr<CServicePipe> CServicePipe::Open(const wchar_t* pszName, int nLines,
                                                 DWORD nTimeoutMs, CControlStatus* pStatus,
                                                 DWORD* pnError) {
    std::unique_ptr<CServicePipe> pPipe(new CServicePipe);
    pPipe->m_pClient = std::make_unique<CControlPipeClient>();
    CControlPipeClient& client = *pPipe->m_pClient;
    *pnError = client.Open(pszName, nTimeoutMs);
    if (*pnError != 0) {
        return nullptr;
    }
    pPipe->m_eRole = client.Role();
    if (pPipe->m_eRole == EControlRole::DENIED) {
        *pnError = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    if (!client.Send(ComposeStatusRequest(nLines) + ComposeFollowRequest())) {
        *pnError = client.TimedOut() ? ERROR_TIMEOUT : ERROR_BROKEN_PIPE;
        return nullptr;
    }
    CControlReplyReader reply;
    bool bDone = false;
    std::string strLine;
    while (!bDone && client.ReadLine(&strLine)) {
        bDone = reply.Take(strLine);
    }
    if (!bDone) {
        *pnError = client.TimedOut() ? ERROR_TIMEOUT : ERROR_INVALID_DATA;
        return nullptr;
    }
    if (!reply.IsOk()) {
        *pnError = reply.Error().rfind(CONTROL_ERROR_DENIED, 0) == 0 ? ERROR_ACCESS_DENIED
                                                                     : ERROR_INVALID_DATA;
        return nullptr;
    }
    *pStatus = reply.Status();
    pPipe->m_follower.Expect({});  // the follow request's "ok"
    return pPipe;
}

CServicePipe::~CServicePipe() {
    if (m_hThread != nullptr) {
        SetEvent(m_hStop);
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
    }
    if (m_hStop != nullptr) {
        CloseHandle(m_hStop);
    }
    if (m_hSend != nullptr) {
        CloseHandle(m_hSend);
    }
}

bool CServicePipe::Start(HWND hWnd, UINT nMsg) {
    if (m_hThread != nullptr) {
        return true;
    }
    m_hWnd = hWnd;
    m_nMsg = nMsg;
    m_hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hSend = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (m_hStop == nullptr || m_hSend == nullptr) {
        return false;
    }
    // What came after the status reply (the follow's "ok", perhaps live
    // lines) is handed out first.
    std::deque<std::string> qLines;
    std::string strLine;
    while (m_pClient->Reader()->Next(&strLine)) {
        qLines.push_back(strLine);
    }
    Hand(&qLines, false);
    m_hThread = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
    return m_hThread != nullptr;
}

bool CServicePipe::TakeLines() {
    std::deque<std::string> qLines;
    bool bEnded = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        qLines.swap(m_qLines);
        bEnded = m_bEnded;
        m_bPosted = false;
    }
    for (const std::string& strLine : qLines) {
        m_follower.Take(strLine);
    }
    if (bEnded && !m_bGone) {
        m_bGone = true;
        m_follower.Clear();
        return false;
    }
    return true;
}

bool CServicePipe::RequestStatus(int nLines, CControlFollower::ReplyFn fnReply) {
    return Queue(ComposeStatusRequest(nLines), std::move(fnReply));
}

bool CServicePipe::SetServer(const std::string& strAddress, CControlFollower::ReplyFn fnReply) {
    return Queue(ComposeSetServerRequest(strAddress), std::move(fnReply));
}

bool CServicePipe::Queue(const std::string& strLine, CControlFollower::ReplyFn fnReply) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bEnded || m_hThread == nullptr) {
            return false;
        }
        // Bounded: a service that stopped reading leaves the session of no
        // more use, and the window asks only a few short lines at a time.
        if (m_strToSend.size() > 16 * CONTROL_REQUEST_LIMIT) {
            return false;
        }
        m_strToSend += strLine;
    }
    m_follower.Expect(std::move(fnReply));
    SetEvent(m_hSend);
    return true;
}

DWORD WINAPI CServicePipe::ThreadProc(void* pParam) {
    static_cast<CServicePipe*>(pParam)->Run();
    return 0;
}

void CServicePipe::Hand(std::deque<std::string>* pLines, bool bEnded) {
    bool bPost = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::string& strLine : *pLines) {
            m_qLines.push_back(std::move(strLine));
        }
        m_bEnded = m_bEnded || bEnded;
        if ((!m_qLines.empty() || m_bEnded) && !m_bPosted) {
            m_bPosted = true;
            bPost = true;
        }
    }
    pLines->clear();
    if (bPost) {
        PostMessageW(m_hWnd, m_nMsg, 0, 0);
    }
}

void CServicePipe::Run() {
    const HANDLE hPipe = m_pClient->Handle();
    CControlLineReader* pReader = m_pClient->Reader();
    HANDLE hReadEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE hWriteEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ovRead{};
    OVERLAPPED ovWrite{};
    ovRead.hEvent = hReadEvent;
    ovWrite.hEvent = hWriteEvent;
    char aBuf[16384];
    std::string strWriting;
    size_t nWritten = 0;
    bool bReading = false;
    bool bWriting = false;
    bool bEnded = hReadEvent == nullptr || hWriteEvent == nullptr;
    std::deque<std::string> qLines;

    const auto fnRead = [&] {
        ResetEvent(hReadEvent);
        bReading = ReadFile(hPipe, aBuf, sizeof aBuf, nullptr, &ovRead) != 0 ||
                   GetLastError() == ERROR_IO_PENDING;
        return bReading;
    };
    const auto fnWrite = [&] {
        ResetEvent(hWriteEvent);
        bWriting =
            WriteFile(hPipe, strWriting.data() + nWritten,
                      static_cast<DWORD>(strWriting.size() - nWritten), nullptr, &ovWrite) != 0 ||
            GetLastError() == ERROR_IO_PENDING;
        return bWriting;
    };
    if (!bEnded && !fnRead()) {
        bEnded = true;
    }
    while (!bEnded) {
        HANDLE aWait[3] = {m_hStop, hReadEvent, bWriting ? hWriteEvent : m_hSend};
        const DWORD nWait = WaitForMultipleObjects(3, aWait, FALSE, INFINITE);
        if (nWait == WAIT_OBJECT_0) {
            break;  // the window closes the session
        }
        DWORD n = 0;
        if (nWait == WAIT_OBJECT_0 + 1) {
            bReading = false;
            if (!GetOverlappedResult(hPipe, &ovRead, &n, FALSE) || n == 0) {
                bEnded = true;
                break;
            }
            pReader->Feed(aBuf, n);
            std::string strLine;
            while (pReader->Next(&strLine)) {
                qLines.push_back(strLine);
            }
            if (pReader->IsOverLong()) {
                bEnded = true;  // the service broke the protocol
            }
            Hand(&qLines, false);
            if (!bEnded && !fnRead()) {
                bEnded = true;
            }
        } else if (nWait == WAIT_OBJECT_0 + 2 && !bWriting) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                strWriting.swap(m_strToSend);
                m_strToSend.clear();
            }
            nWritten = 0;
            if (!strWriting.empty() && !fnWrite()) {
                bEnded = true;
            }
        } else if (nWait == WAIT_OBJECT_0 + 2) {
            bWriting = false;
            if (!GetOverlappedResult(hPipe, &ovWrite, &n, FALSE)) {
                bEnded = true;
                break;
            }
            nWritten += n;
            if (nWritten < strWriting.size()) {
                if (!fnWrite()) {
                    bEnded = true;
                }
            } else {
                SetEvent(m_hSend);  // requests queued meanwhile
            }
        } else {
            bEnded = true;
        }
    }
    DWORD n = 0;
    if (bReading || bWriting) {
        CancelIoEx(hPipe, nullptr);
    }
    if (bReading) {
        GetOverlappedResult(hPipe, &ovRead, &n, TRUE);
    }
    if (bWriting) {
        GetOverlappedResult(hPipe, &ovWrite, &n, TRUE);
    }
    if (hReadEvent != nullptr) {
        CloseHandle(hReadEvent);
    }
    if (hWriteEvent != nullptr) {
        CloseHandle(hWriteEvent);
    }
    Hand(&qLines, bEnded);
}

// CServicePipe is the window's session with the running service over its
// control pipe (ControlPipe.h), kept open while the window shows the
// service: the status and the log's last lines once, then each new log
// line, further status requests and set-server.
//
// Opening is one bounded exchange, as --status makes it (the window does
// not exist yet and cannot go on before it knows). From then on a reader
// thread owns the pipe's I/O: it reads what the service sends and writes
// the requests the window queues, with overlapped steps and one wait on
// them and on its stop event, and posts a message to the window whenever
// lines wait for it; the window's thread never waits on the pipe. On that
// message the window calls TakeLines, which hands the lines to the
// session's CControlFollower (live lines, replies in the order asked) on
// the window's thread.
#pragma once

#include <windows.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "console/ControlFollower.h"
#include "console/ControlProtocol.h"
#include "win32/ControlPipeClient.h"

class CServicePipe {
public:
    // Opens the pipe, reads the greeting and, where it grants reading, sends
    // the status request (the log's last nLines lines) and the follow
    // request in one go, so that no line falls between the last lines and
    // the live ones, and reads the status reply. The session and the
    // status; null (and *pnError the system's error, ERROR_ACCESS_DENIED for
    // a refusal by the DACL or the greeting) otherwise.
    static std::unique_ptr<CServicePipe> Open(const wchar_t* pszName, int nLines, DWORD nTimeoutMs,
                                              CControlStatus* pStatus, DWORD* pnError);
    ~CServicePipe();
    CServicePipe(const CServicePipe&) = delete;
    CServicePipe& operator=(const CServicePipe&) = delete;

    EControlRole Role() const { return m_eRole; }
    // False once the service has gone (the window has taken its last lines).
    bool IsOpen() const { return !m_bGone; }
    CControlFollower& Follower() { return m_follower; }

    // Starts the reader thread: nMsg is posted to hWnd whenever lines (or
    // the service's going) wait for TakeLines.
    bool Start(HWND hWnd, UINT nMsg);
    // On the window's thread: the waiting lines to the follower. False once,
    // when the service has gone (the waiting requests are dropped then).
    bool TakeLines();

    // Queues a request for the reader thread to write; false where the
    // session has ended.
    bool RequestStatus(int nLines, CControlFollower::ReplyFn fnReply);
    bool SetServer(const std::string& strAddress, CControlFollower::ReplyFn fnReply);

private:
    CServicePipe() = default;
    bool Queue(const std::string& strLine, CControlFollower::ReplyFn fnReply);
    static DWORD WINAPI ThreadProc(void* pParam);
    void Run();
    // On the reader thread: lines for the window, and the post if none is
    // waiting yet. bEnded: the pipe has ended.
    void Hand(std::deque<std::string>* pLines, bool bEnded);

    std::unique_ptr<CControlPipeClient> m_pClient;
    EControlRole m_eRole = EControlRole::DENIED;
    CControlFollower m_follower;
    bool m_bGone = false;  // the window's thread's view
    HWND m_hWnd = nullptr;
    UINT m_nMsg = 0;
    HANDLE m_hThread = nullptr;
    HANDLE m_hStop = nullptr;
    HANDLE m_hSend = nullptr;  // auto-reset: requests wait in m_strToSend

    std::mutex m_mutex;  // guards what follows
    std::deque<std::string> m_qLines;
    std::string m_strToSend;
    bool m_bEnded = false;
    bool m_bPosted = false;
};

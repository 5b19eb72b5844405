// CControlPipe carries the Windows service's control channel
// (ControlProtocol.h) on the named pipe \\.\pipe\Lanvoy, on the service
// thread itself: every read, write and connect is overlapped, and the
// thread's loop waits on the pipe's events and its messages together
// (MsgWaitForMultipleObjectsEx), so the relay never waits for a client and
// the status, the log and an address change are the relay's own, read and
// made on the one thread that owns it. Lanvoy.exe --status is its client
// (ControlPipeClient.h).
//
// Who may connect is the pipe's DACL (CONTROL_PIPE_SDDL with the service's
// own account added, so that it may make the next instance): SYSTEM and
// Administrators all access, interactive users read and write data only
// (FILE_GENERIC_READ | FILE_WRITE_DATA: without FILE_APPEND_DATA, which on
// a pipe is FILE_CREATE_PIPE_INSTANCE, so that no user can add an instance
// of their own and take clients); nobody else. Remote clients are refused
// (PIPE_REJECT_REMOTE_CLIENTS), and the first instance is made with
// FILE_FLAG_FIRST_PIPE_INSTANCE: where another process made the name first,
// the start fails (its line says so) rather than serving beside a squatter.
// What a connected client may do is its token's, read by impersonating it
// (a client opens the pipe at the identification level, which lets the
// service check it and nothing more):
//   member of Administrators (in an elevated token), or SYSTEM  change
//   anyone else the DACL let in                                   read
//   a client that cannot be impersonated                          denied
//
// Bounds: each client's CControlSession (ControlSession.h), at most
// nMaxClients at once (one more hears "error busy"), checked for stalls and
// idleness once a second (NextWaitMs).
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "console/ControlSession.h"

inline constexpr wchar_t CONTROL_PIPE_NAME[] = L"\\\\.\\pipe\\Lanvoy";
// The DACL, before the service's own account is added.
inline constexpr wchar_t CONTROL_PIPE_SDDL[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x12008b;;;IU)";

// The role of the client connected at hPipe, by its token (the table
// above).
EControlRole JudgePipeClient(HANDLE hPipe);

class CControlPipe {
public:
    CControlPipe(CControlAnswers answers, std::wstring strName = CONTROL_PIPE_NAME);
    ~CControlPipe();
    CControlPipe(const CControlPipe&) = delete;
    CControlPipe& operator=(const CControlPipe&) = delete;

    void SetLimits(const CControlLimits& limits) { m_limits = limits; }

    // Makes the first instance and waits for a client; false with the
    // reason.
    bool Start(std::string* pError);
    // Closes every client and the pipe.
    void Stop();

    // The events to wait on now, at most MAXIMUM_WAIT_OBJECTS - 1.
    std::vector<HANDLE> WaitHandles() const;
    // How long the loop may wait before Check is due.
    DWORD NextWaitMs() const;
    // After a wait: takes what completed (hSignaled, or nothing), starts
    // the writes that wait, drops what is overdue.
    void Service(HANDLE hSignaled);

    int ClientCount() const { return static_cast<int>(m_vClients.size()); }
    uint64_t LinesSkipped() const { return m_nLinesSkipped; }
    uint64_t ClientsDropped() const { return m_nClientsDropped; }

private:
    struct CInstance;

    bool Listen(bool bFirst, std::string* pError);
    void OnConnected();
    void OnLogLine(const std::string& strLine);
    void OnReadDone(CInstance* p);
    void OnWriteDone(CInstance* p);
    // False where the client was dropped.
    bool StartRead(CInstance* p);
    bool StartWrite(CInstance* p);
    void Close(CInstance* p, bool bFault);

    CControlAnswers m_answers;
    std::wstring m_strName;
    CControlLimits m_limits;
    std::unique_ptr<CInstance> m_pListener;
    std::vector<std::unique_ptr<CInstance>> m_vClients;
    PSECURITY_DESCRIPTOR m_pSecurity = nullptr;
    bool m_bStarted = false;
    ULONGLONG m_nLastCheckMs = 0;
    uint64_t m_nLinesSkipped = 0;
    uint64_t m_nClientsDropped = 0;
};

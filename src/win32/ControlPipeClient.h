// The client's end of the Windows service's control channel (ControlPipe.h):
// opens \\.\pipe\Lanvoy at the identification level (the service may learn
// who asks, and act as nobody), reads the greeting and exchanges requests
// and replies a line at a time, each step bounded by one deadline. Lanvoy.exe
// --status (RunPipeStatusCommand) and the tests' driver use it.
//
// --status prints what lanvoyd --status prints (StatusPrintout.h) and exits
// as it does: 0 when the service answered, 3 when no service answers (no
// pipe of that name), 4 when the status cannot be had (the pipe or the
// service refused this user, or it gave no status in time).
#pragma once

#include <windows.h>

#include <string>

#include "console/ControlProtocol.h"

class CControlPipeClient {
public:
    CControlPipeClient() = default;
    ~CControlPipeClient();
    CControlPipeClient(const CControlPipeClient&) = delete;
    CControlPipeClient& operator=(const CControlPipeClient&) = delete;

    // Opens the pipe and reads the greeting; 0, or the system's error:
    // ERROR_FILE_NOT_FOUND where no pipe has the name, ERROR_ACCESS_DENIED
    // where its DACL refuses this user, ERROR_INVALID_DATA for a greeting
    // that is no control channel's, ERROR_TIMEOUT.
    DWORD Open(const wchar_t* pszName, DWORD nTimeoutMs);
    EControlRole Role() const { return m_eRole; }

    // Writes strBytes whole; false on an error or the deadline.
    bool Send(const std::string& strBytes);
    // The next line the server sent, without its line end; false at the
    // end, an error or the deadline (TimedOut tells).
    bool ReadLine(std::string* pLine);
    bool TimedOut() const { return m_bTimedOut; }

    // For a session that goes on past the first exchange (ServicePipe.h):
    // the pipe, still owned by this client, and the bytes read and not yet
    // handed out as lines.
    HANDLE Handle() const { return m_hPipe; }
    CControlLineReader* Reader() { return &m_reader; }

private:
    // Waits for an overlapped step until the deadline; false where it did
    // not finish (it is cancelled then).
    bool Finish(OVERLAPPED* pOv, DWORD* pnBytes);

    HANDLE m_hPipe = INVALID_HANDLE_VALUE;
    HANDLE m_hEvent = nullptr;
    ULONGLONG m_nDeadline = 0;
    EControlRole m_eRole = EControlRole::DENIED;
    CControlLineReader m_reader{CONTROL_LINE_LIMIT};
    bool m_bTimedOut = false;
};

// Lanvoy.exe --status: *pText what to show (the status, or the reason
// there is none, with the program's name), and the exit code.
int RunPipeStatusCommand(std::string* pText, const wchar_t* pszName = nullptr,
                         DWORD nTimeoutMs = 5000);

#include "win32/ControlPipeClient.h"

#include "console/CommandLineLanguage.h"
#include "console/CommandLineTexts.h"
#include "console/StatusPrintout.h"
#include "relay/Format.h"
#include "settings/FileIO.h"
#include "win32/ControlPipe.h"
#include "win32/WinText.h"

namespace {

constexpr int STATUS_EXIT_RUNNING = 0;
constexpr int STATUS_EXIT_NOT_RUNNING = 3;
constexpr int STATUS_EXIT_UNKNOWN = 4;
constexpr char kProgram[] = "Lanvoy.exe: ";

DWORD MsLeft(ULONGLONG nDeadline) {
    const ULONGLONG nNow = GetTickCount64();
    return nNow >= nDeadline ? 0 : static_cast<DWORD>(nDeadline - nNow);
}

}  // namespace

CControlPipeClient::~CControlPipeClient() {
    if (m_hPipe != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hPipe);
    }
    if (m_hEvent != nullptr) {
        CloseHandle(m_hEvent);
    }
}

DWORD CControlPipeClient::Open(const wchar_t* pszName, DWORD nTimeoutMs) {
    m_nDeadline = GetTickCount64() + nTimeoutMs;
    m_hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (;;) {
        // Read and write the data, nothing more: the access that the DACL
        // gives interactive users. The identification level lets the
        // service check the caller without acting as it.
        m_hPipe = CreateFileW(
            pszName, GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (m_hPipe != INVALID_HANDLE_VALUE) {
            break;
        }
        const DWORD nError = GetLastError();
        if (nError != ERROR_PIPE_BUSY) {
            return nError;
        }
        // Every instance serves a client: wait for one, within the time.
        const DWORD nLeft = MsLeft(m_nDeadline);
        if (nLeft == 0 || !WaitNamedPipeW(pszName, nLeft)) {
            return GetLastError() == ERROR_FILE_NOT_FOUND ? ERROR_FILE_NOT_FOUND : ERROR_TIMEOUT;
        }
    }
    std::string strLine;
    int nVersion = 0;
    if (!ReadLine(&strLine)) {
        return m_bTimedOut ? ERROR_TIMEOUT : ERROR_INVALID_DATA;
    }
    if (!ParseGreeting(strLine, &nVersion, &m_eRole)) {
        return ERROR_INVALID_DATA;
    }
    return 0;
}

bool CControlPipeClient::Finish(OVERLAPPED* pOv, DWORD* pnBytes) {
    if (WaitForSingleObject(m_hEvent, MsLeft(m_nDeadline)) != WAIT_OBJECT_0) {
        m_bTimedOut = true;
        CancelIoEx(m_hPipe, pOv);
        GetOverlappedResult(m_hPipe, pOv, pnBytes, TRUE);
        return false;
    }
    return GetOverlappedResult(m_hPipe, pOv, pnBytes, FALSE) != 0;
}

bool CControlPipeClient::Send(const std::string& strBytes) {
    size_t nDone = 0;
    while (nDone < strBytes.size()) {
        OVERLAPPED ov{};
        ov.hEvent = m_hEvent;
        ResetEvent(m_hEvent);
        DWORD n = 0;
        if (!WriteFile(m_hPipe, strBytes.data() + nDone,
                       static_cast<DWORD>(strBytes.size() - nDone), nullptr, &ov) &&
            GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        if (!Finish(&ov, &n)) {
            return false;
        }
        nDone += n;
    }
    return true;
}

bool CControlPipeClient::ReadLine(std::string* pLine) {
    for (;;) {
        if (m_reader.Next(pLine)) {
            return true;
        }
        if (m_reader.IsOverLong()) {
            return false;
        }
        char aBuf[8192];
        OVERLAPPED ov{};
        ov.hEvent = m_hEvent;
        ResetEvent(m_hEvent);
        DWORD n = 0;
        if (!ReadFile(m_hPipe, aBuf, sizeof aBuf, nullptr, &ov) &&
            GetLastError() != ERROR_IO_PENDING) {
            return false;  // the server closed the pipe
        }
        if (!Finish(&ov, &n) || n == 0) {
            return false;
        }
        m_reader.Feed(aBuf, n);
    }
}

int RunPipeStatusCommand(std::string* pText, const wchar_t* pszName, DWORD nTimeoutMs) {
    const std::wstring strName = pszName != nullptr ? pszName : CONTROL_PIPE_NAME;
    const std::string strPlace = Narrow(strName);
    auto fnFailed = [&](const std::string& strReason) {
        *pText =
            kProgram +
            FormatText(CommandLineText(CLI_STATUS_FAILED), strPlace.c_str(), strReason.c_str()) +
            "\n";
        return STATUS_EXIT_UNKNOWN;
    };
    CControlPipeClient client;
    const DWORD nError = client.Open(strName.c_str(), nTimeoutMs);
    if (nError == ERROR_FILE_NOT_FOUND) {
        *pText =
            kProgram + FormatText(CommandLineText(CLI_STATUS_NO_SERVICE), strPlace.c_str()) + "\n";
        return STATUS_EXIT_NOT_RUNNING;
    }
    if (nError == ERROR_ACCESS_DENIED || (nError == 0 && client.Role() == EControlRole::DENIED)) {
        *pText = kProgram +
                 FormatText(CommandLineText(CLI_STATUS_SERVICE_DENIED), strPlace.c_str()) + "\n";
        return STATUS_EXIT_UNKNOWN;
    }
    if (nError == ERROR_TIMEOUT) {
        return fnFailed(CommandLineText(CLI_STATUS_NO_ANSWER));
    }
    if (nError == ERROR_INVALID_DATA) {
        return fnFailed(CommandLineText(CLI_STATUS_BAD_ANSWER));
    }
    if (nError != 0) {
        return fnFailed(SystemErrorText(nError) + " (" + std::to_string(nError) + ")");
    }
    if (!client.Send(ComposeStatusRequest(10))) {
        return fnFailed(
            CommandLineText(client.TimedOut() ? CLI_STATUS_NO_ANSWER : CLI_STATUS_BAD_ANSWER));
    }
    CControlReplyReader reader;
    bool bDone = false;
    std::string strLine;
    while (!bDone && client.ReadLine(&strLine)) {
        bDone = reader.Take(strLine);
    }
    if (!bDone) {
        return fnFailed(
            CommandLineText(client.TimedOut() ? CLI_STATUS_NO_ANSWER : CLI_STATUS_BAD_ANSWER));
    }
    if (!reader.IsOk()) {
        return fnFailed(reader.Error().rfind(CONTROL_ERROR_BUSY, 0) == 0
                            ? CommandLineText(CLI_STATUS_BUSY)
                            : reader.Error());
    }
    const CControlStatus& status = reader.Status();
    *pText = ComposeStatusPrintout(
        FormatText(CommandLineText(CLI_STATUS_SERVICE_HEADER), strPlace.c_str(),
                   static_cast<unsigned long long>(status.nUptimeSeconds)),
        status);
    return STATUS_EXIT_RUNNING;
}

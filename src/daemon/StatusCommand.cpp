#include "daemon/StatusCommand.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "console/CommandLineLanguage.h"
#include "console/CommandLineTexts.h"
#include "console/ControlProtocol.h"
#include "console/StatusPrintout.h"
#include "relay/Format.h"

namespace {

enum class EOutcome { ANSWERED, NOT_RUNNING, DENIED, FAILED, OTHER_FILE };

struct CExchange {
    EOutcome eOutcome = EOutcome::NOT_RUNNING;
    std::string strReason;  // FAILED
    CControlStatus status;
};

// Reads lines from a socket until fnLine says it has had enough, within a
// deadline.
class CLineSource {
public:
    CLineSource(int fd, std::chrono::steady_clock::time_point tDeadline)
        : m_fd(fd), m_tDeadline(tDeadline) {}

    // False at the end of the stream, an error or the deadline.
    bool Next(std::string* pLine) {
        for (;;) {
            if (m_reader.Next(pLine)) {
                return true;
            }
            if (m_reader.IsOverLong()) {
                return false;
            }
            const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   m_tDeadline - std::chrono::steady_clock::now())
                                   .count();
            pollfd pfd{m_fd, POLLIN, 0};
            if (nLeft <= 0 || poll(&pfd, 1, static_cast<int>(nLeft)) <= 0) {
                m_bTimedOut = true;
                return false;
            }
            char aBuf[8192];
            const ssize_t n = recv(m_fd, aBuf, sizeof aBuf, 0);
            if (n <= 0) {
                return false;
            }
            m_reader.Feed(aBuf, static_cast<size_t>(n));
        }
    }
    bool TimedOut() const { return m_bTimedOut; }

private:
    int m_fd;
    std::chrono::steady_clock::time_point m_tDeadline;
    CControlLineReader m_reader{CONTROL_LINE_LIMIT};
    bool m_bTimedOut = false;
};

CExchange Failed(std::string strReason) {
    CExchange ex;
    ex.eOutcome = EOutcome::FAILED;
    ex.strReason = std::move(strReason);
    return ex;
}

bool SamePath(const std::string& a, const std::string& b) {
    if (a == b) {
        return true;
    }
    char aReal[PATH_MAX];
    char bReal[PATH_MAX];
    return realpath(a.c_str(), aReal) != nullptr && realpath(b.c_str(), bReal) != nullptr &&
           std::strcmp(aReal, bReal) == 0;
}

CExchange Ask(const std::string& strPath, int nTimeoutMs) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (strPath.size() >= sizeof addr.sun_path) {
        return {};
    }
    std::memcpy(addr.sun_path, strPath.c_str(), strPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return Failed(std::strerror(errno));
    }
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int nErrno = errno;
        close(fd);
        CExchange ex;
        if (nErrno == EACCES || nErrno == EPERM) {
            ex.eOutcome = EOutcome::DENIED;
        } else if (nErrno != ENOENT && nErrno != ECONNREFUSED && nErrno != ENOTDIR) {
            return Failed(std::strerror(nErrno));
        }
        return ex;
    }
    CLineSource source(fd, tDeadline);
    std::string strLine;
    int nVersion = 0;
    EControlRole eRole = EControlRole::DENIED;
    if (!source.Next(&strLine) || !ParseGreeting(strLine, &nVersion, &eRole)) {
        const bool bTimedOut = source.TimedOut();
        close(fd);
        return Failed(CommandLineText(bTimedOut ? CLI_STATUS_NO_ANSWER : CLI_STATUS_BAD_ANSWER));
    }
    if (eRole == EControlRole::DENIED) {
        close(fd);
        CExchange ex;
        ex.eOutcome = EOutcome::DENIED;
        return ex;
    }
    const std::string strRequest = ComposeStatusRequest(10);
    if (send(fd, strRequest.data(), strRequest.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(strRequest.size())) {
        const int nErrno = errno;
        close(fd);
        return Failed(std::strerror(nErrno));
    }
    CControlReplyReader reader;
    bool bDone = false;
    while (!bDone && source.Next(&strLine)) {
        bDone = reader.Take(strLine);
    }
    const bool bTimedOut = source.TimedOut();
    close(fd);
    if (!bDone) {
        return Failed(CommandLineText(bTimedOut ? CLI_STATUS_NO_ANSWER : CLI_STATUS_BAD_ANSWER));
    }
    if (!reader.IsOk()) {
        return Failed(reader.Error().rfind(CONTROL_ERROR_BUSY, 0) == 0
                          ? CommandLineText(CLI_STATUS_BUSY)
                          : reader.Error());
    }
    CExchange ex;
    ex.eOutcome = EOutcome::ANSWERED;
    ex.status = reader.Status();
    return ex;
}

void Print(FILE* pOut, const std::string& strPath, const CControlStatus& status) {
    const std::string strHeader =
        FormatText(CommandLineText(CLI_STATUS_HEADER), strPath.c_str(),
                   static_cast<unsigned long long>(status.nUptimeSeconds));
    std::fputs(ComposeStatusPrintout(strHeader, status).c_str(), pOut);
}

}  // namespace

int RunStatusCommand(const std::vector<std::string>& vPaths, const std::string& strConfig,
                     FILE* pOut, FILE* pErr, int nTimeoutMs) {
    std::string strDenied;
    std::string strFailure;
    std::string strLooked;
    for (const std::string& strPath : vPaths) {
        strLooked += (strLooked.empty() ? "" : ", ") + strPath;
        CExchange ex = Ask(strPath, nTimeoutMs);
        if (ex.eOutcome == EOutcome::ANSWERED && !strConfig.empty() &&
            !SamePath(strConfig, ex.status.strSettings)) {
            continue;
        }
        switch (ex.eOutcome) {
            case EOutcome::ANSWERED:
                Print(pOut, strPath, ex.status);
                return STATUS_EXIT_RUNNING;
            case EOutcome::DENIED:
                if (strDenied.empty()) {
                    strDenied = FormatText(CommandLineText(CLI_STATUS_DENIED), strPath.c_str());
                }
                break;
            case EOutcome::FAILED:
                if (strFailure.empty()) {
                    strFailure = FormatText(CommandLineText(CLI_STATUS_FAILED), strPath.c_str(),
                                            ex.strReason.c_str());
                }
                break;
            default:
                break;
        }
    }
    if (!strDenied.empty() || !strFailure.empty()) {
        std::fprintf(pErr, "lanvoyd: %s\n", (strDenied.empty() ? strFailure : strDenied).c_str());
        return STATUS_EXIT_UNKNOWN;
    }
    if (strConfig.empty()) {
        std::fprintf(
            pErr, "lanvoyd: %s\n",
            FormatText(CommandLineText(CLI_STATUS_NOT_RUNNING), strLooked.c_str()).c_str());
    } else {
        std::fprintf(pErr, "lanvoyd: %s\n",
                     FormatText(CommandLineText(CLI_STATUS_NOT_RUNNING_CONFIG), strConfig.c_str(),
                                strLooked.c_str())
                         .c_str());
    }
    return STATUS_EXIT_NOT_RUNNING;
}

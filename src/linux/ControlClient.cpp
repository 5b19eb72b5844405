#include "linux/ControlClient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "console/CommandLineLanguage.h"
#include "console/CommandLineTexts.h"
#include "linux/InstanceMarker.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads whole lines from a blocking exchange until a deadline.
bool NextLine(int fd, CControlLineReader* pReader, Clock::time_point tDeadline, std::string* pLine,
              bool* pbTimedOut) {
    for (;;) {
        if (pReader->Next(pLine)) {
            return true;
        }
        if (pReader->IsOverLong()) {
            return false;
        }
        const auto nLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(tDeadline - Clock::now()).count();
        pollfd pfd{fd, POLLIN, 0};
        if (nLeft <= 0 || poll(&pfd, 1, static_cast<int>(nLeft)) <= 0) {
            *pbTimedOut = true;
            return false;
        }
        char aBuf[8192];
        const ssize_t n = recv(fd, aBuf, sizeof aBuf, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        pReader->Feed(aBuf, static_cast<size_t>(n));
    }
}

CControlAnswer Failed(std::string strReason) {
    CControlAnswer answer;
    answer.eOutcome = EControlOutcome::FAILED;
    answer.strReason = std::move(strReason);
    return answer;
}

// Connects, reads the greeting, sends strRequests and reads the status
// reply that the first of them asks for. The socket on ANSWERED, -1 (and
// closed) otherwise.
int Exchange(const std::string& strPath, const std::string& strRequests, int nTimeoutMs,
             CControlLineReader* pReader, CControlAnswer* pAnswer) {
    *pAnswer = {};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (strPath.size() >= sizeof addr.sun_path) {
        return -1;
    }
    std::memcpy(addr.sun_path, strPath.c_str(), strPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *pAnswer = Failed(std::strerror(errno));
        return -1;
    }
    const auto tDeadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int nErrno = errno;
        close(fd);
        if (nErrno == EACCES || nErrno == EPERM) {
            pAnswer->eOutcome = EControlOutcome::DENIED;
        } else if (nErrno != ENOENT && nErrno != ECONNREFUSED && nErrno != ENOTDIR) {
            *pAnswer = Failed(std::strerror(nErrno));
        }
        return -1;
    }
    std::string strLine;
    bool bTimedOut = false;
    int nVersion = 0;
    EControlRole eRole = EControlRole::DENIED;
    if (!NextLine(fd, pReader, tDeadline, &strLine, &bTimedOut) ||
        !ParseGreeting(strLine, &nVersion, &eRole)) {
        close(fd);
        *pAnswer =
            Failed(CommandLineText(bTimedOut ? CLI_STATUS_NO_ANSWER : CLI_STATUS_BAD_ANSWER));
        return -1;
    }
    if (eRole == EControlRole::DENIED) {
        close(fd);
        pAnswer->eOutcome = EControlOutcome::DENIED;
        return -1;
    }
    if (send(fd, strRequests.data(), strRequests.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(strRequests.size())) {
        const int nErrno = errno;
        close(fd);
        *pAnswer = Failed(std::strerror(nErrno));
        return -1;
    }
    CControlReplyReader reply;
    bool bDone = false;
    while (!bDone && NextLine(fd, pReader, tDeadline, &strLine, &bTimedOut)) {
        bDone = reply.Take(strLine);
    }
    if (!bDone) {
        close(fd);
        *pAnswer =
            Failed(CommandLineText(bTimedOut ? CLI_STATUS_NO_ANSWER : CLI_STATUS_BAD_ANSWER));
        return -1;
    }
    if (!reply.IsOk()) {
        close(fd);
        *pAnswer = Failed(reply.Error().rfind(CONTROL_ERROR_BUSY, 0) == 0
                              ? CommandLineText(CLI_STATUS_BUSY)
                              : reply.Error());
        return -1;
    }
    pAnswer->eOutcome = EControlOutcome::ANSWERED;
    pAnswer->eRole = eRole;
    pAnswer->status = reply.Status();
    return fd;
}

}  // namespace

std::vector<std::string> ControlSocketCandidates() {
    std::vector<std::string> v;
    const std::string strDir = InstanceMarkerDir();
    if (!strDir.empty()) {
        v.push_back(strDir + "/" + CONTROL_SOCKET_NAME);
    }
    v.push_back(SERVICE_CONTROL_PATH);
    return v;
}

CControlAnswer AskControlStatus(const std::string& strPath, int nLines, int nTimeoutMs) {
    CControlLineReader reader(CONTROL_LINE_LIMIT);
    CControlAnswer answer;
    const int fd = Exchange(strPath, ComposeStatusRequest(nLines), nTimeoutMs, &reader, &answer);
    if (fd >= 0) {
        close(fd);
    }
    return answer;
}

std::unique_ptr<CControlClient> CControlClient::Open(IEventLoop* pLoop, const std::string& strPath,
                                                     int nLines, int nTimeoutMs,
                                                     CControlAnswer* pAnswer) {
    CControlLineReader reader(CONTROL_LINE_LIMIT);
    const int fd = Exchange(strPath, ComposeStatusRequest(nLines) + ComposeFollowRequest(),
                            nTimeoutMs, &reader, pAnswer);
    if (fd < 0) {
        return nullptr;
    }
    std::unique_ptr<CControlClient> pSession(new CControlClient(pLoop, fd, pAnswer->eRole));
    // What came after the status reply (the follow's "ok", perhaps live
    // lines) is the session's from here on.
    pSession->m_reader = std::move(reader);
    pSession->m_follower.Expect({});  // the follow request
    return pSession;
}

CControlClient::CControlClient(IEventLoop* pLoop, int fd, EControlRole eRole)
    : m_pLoop(pLoop), m_fd(fd), m_eRole(eRole) {
    fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
}

CControlClient::~CControlClient() {
    m_pWatch.reset();
    if (m_fd >= 0) {
        close(m_fd);
    }
}

void CControlClient::Start(std::function<void(const std::string&, uint64_t)> fnLive,
                           std::function<void()> fnClosed) {
    m_follower.SetLive(std::move(fnLive));
    m_fnClosed = std::move(fnClosed);
    if (m_fd >= 0 && !m_pWatch) {
        m_pWatch = m_pLoop->WatchFd(m_fd, EFdEvent::READABLE, [this] { OnReadable(); });
    }
    std::string strLine;
    while (m_fd >= 0 && m_reader.Next(&strLine)) {
        m_follower.Take(strLine);
    }
}

bool CControlClient::RequestStatus(int nLines, ReplyFn fnReply) {
    return Send(ComposeStatusRequest(nLines), std::move(fnReply));
}

bool CControlClient::SetServer(const std::string& strAddress, ReplyFn fnReply) {
    return Send(ComposeSetServerRequest(strAddress), std::move(fnReply));
}

bool CControlClient::Send(const std::string& strLine, ReplyFn fnReply) {
    if (m_fd < 0) {
        return false;
    }
    // One short line: the socket's buffer takes it whole unless the relay
    // has stopped reading, and then the session is of no more use.
    const ssize_t n = send(m_fd, strLine.data(), strLine.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n != static_cast<ssize_t>(strLine.size())) {
        Close();
        return false;
    }
    m_follower.Expect(std::move(fnReply));
    return true;
}

void CControlClient::OnReadable() {
    char aBuf[16384];
    const ssize_t n = recv(m_fd, aBuf, sizeof aBuf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (n <= 0) {
        Close();
        return;
    }
    m_reader.Feed(aBuf, static_cast<size_t>(n));
    std::string strLine;
    while (m_fd >= 0 && m_reader.Next(&strLine)) {
        m_follower.Take(strLine);
    }
    if (m_fd >= 0 && m_reader.IsOverLong()) {
        Close();
    }
}

void CControlClient::Close() {
    if (m_fd < 0) {
        return;
    }
    m_pWatch.reset();
    close(m_fd);
    m_fd = -1;
    m_follower.Clear();
    if (m_fnClosed) {
        m_fnClosed();
    }
}

#include "daemon/ControlServer.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "linux/InstanceMarker.h"

namespace {

// How many connections one pass takes at most, and how much of one
// client's input one pass reads: a storm of clients gets its turn like
// everything else in the loop, and never starves relaying.
constexpr int ACCEPTS_PER_PASS = 16;
constexpr size_t READ_PER_PASS = 4096;
constexpr int64_t CHECK_INTERVAL_MS = 1000;

std::string ErrnoText(const char* pszWhat, int nErrno) {
    return std::string(pszWhat) + ": " + std::strerror(nErrno);
}

bool FillAddress(const std::string& strPath, sockaddr_un* pAddr) {
    std::memset(pAddr, 0, sizeof *pAddr);
    pAddr->sun_family = AF_UNIX;
    if (strPath.empty() || strPath.size() >= sizeof pAddr->sun_path) {
        return false;
    }
    std::memcpy(pAddr->sun_path, strPath.c_str(), strPath.size() + 1);
    return true;
}

// The directory must be one that nobody but us (and root) can put anything
// into, or what is found in it proves nothing.
bool IsOwnDirectory(const std::string& strDir, std::string* pError) {
    struct stat st {};
    if (lstat(strDir.c_str(), &st) != 0) {
        *pError = ErrnoText(strDir.c_str(), errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        *pError = strDir + ": not a directory of the relay's own user, writable by it alone";
        return false;
    }
    return true;
}

// Clears the way for the socket: nothing there, or a stale socket of ours
// (removed). False, touching nothing, for anything else.
bool ClearStaleSocket(const std::string& strPath, const sockaddr_un& addr, std::string* pError) {
    struct stat st {};
    if (lstat(strPath.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        *pError = ErrnoText(strPath.c_str(), errno);
        return false;
    }
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
        *pError = strPath + ": exists and is no socket of the relay's own";
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *pError = ErrnoText("socket", errno);
        return false;
    }
    const int nResult = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int nErrno = errno;
    close(fd);
    if (nResult == 0) {
        *pError = strPath + ": another relay answers there";
        return false;
    }
    if (nErrno != ECONNREFUSED) {
        *pError = ErrnoText(strPath.c_str(), nErrno);
        return false;
    }
    if (unlink(strPath.c_str()) != 0 && errno != ENOENT) {
        *pError = ErrnoText(strPath.c_str(), errno);
        return false;
    }
    return true;
}

bool ReadPeer(int fd, CControlPeer* pPeer) {
    ucred cred{};
    socklen_t nLen = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &nLen) != 0) {
        return false;
    }
    pPeer->nUid = cred.uid;
    pPeer->nGid = cred.gid;
    // Where the kernel cannot tell the supplementary groups (before 4.13),
    // the primary group alone counts.
    std::vector<gid_t> vGroups(64);
    for (int nTry = 0; nTry < 2; ++nTry) {
        socklen_t nBytes = static_cast<socklen_t>(vGroups.size() * sizeof(gid_t));
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, vGroups.data(), &nBytes) == 0) {
            vGroups.resize(nBytes / sizeof(gid_t));
            pPeer->vGroups = std::move(vGroups);
            return true;
        }
        if (errno != ERANGE) {
            break;
        }
        vGroups.resize(nBytes / sizeof(gid_t) + 1);
    }
    return true;
}

}  // namespace

std::string ControlSocketPath() {
    // systemd names the unit's runtime directories here, separated by ':'.
    if (const char* pszRuntime = std::getenv("RUNTIME_DIRECTORY");
        pszRuntime != nullptr && pszRuntime[0] == '/') {
        const std::string strDirs = pszRuntime;
        return strDirs.substr(0, strDirs.find(':')) + "/control";
    }
    const std::string strDir = InstanceMarkerDir();
    return strDir.empty() ? std::string() : strDir + "/" + CONTROL_SOCKET_NAME;
}

std::optional<gid_t> LookUpGroup(const char* pszName) {
    group grp{};
    group* pResult = nullptr;
    std::vector<char> vBuf(16384);
    if (getgrnam_r(pszName, &grp, vBuf.data(), vBuf.size(), &pResult) != 0 || pResult == nullptr) {
        return std::nullopt;
    }
    return grp.gr_gid;
}

EControlRole JudgeControlPeer(const CControlPeer& peer, uid_t nOwner,
                              std::optional<gid_t> readGroup) {
    if (peer.nUid == 0 || peer.nUid == nOwner) {
        return EControlRole::CHANGE;
    }
    if (readGroup && (peer.nGid == *readGroup || std::find(peer.vGroups.begin(), peer.vGroups.end(),
                                                           *readGroup) != peer.vGroups.end())) {
        return EControlRole::READ;
    }
    return EControlRole::DENIED;
}

struct CControlServer::CClient {
    int fd = -1;
    std::unique_ptr<CControlSession> pSession;
    std::unique_ptr<IFdWatch> pReadWatch;
    std::unique_ptr<IFdWatch> pWriteWatch;
    bool bDead = false;
};

CControlServer::CControlServer(IEventLoop* pLoop, CControlLogTap* pTap, StatusFn fnStatus,
                               SetServerFn fnSetServer)
    : m_pLoop(pLoop), m_pTap(pTap) {
    m_answers.pTap = pTap;
    m_answers.fnStatus = std::move(fnStatus);
    m_answers.fnSetServer = std::move(fnSetServer);
}

CControlServer::~CControlServer() {
    Stop();
}

bool CControlServer::Start(const std::string& strPath, std::string* pError) {
    sockaddr_un addr{};
    if (!FillAddress(strPath, &addr)) {
        *pError = strPath + ": no path for a local socket";
        return false;
    }
    const size_t nSlash = strPath.rfind('/');
    const std::string strDir = nSlash == 0 ? "/" : strPath.substr(0, nSlash);
    if (nSlash == std::string::npos || !IsOwnDirectory(strDir, pError) ||
        !ClearStaleSocket(strPath, addr, pError)) {
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *pError = ErrnoText("socket", errno);
        return false;
    }
    // The file's mode comes from the umask at bind: 0660, whatever the
    // process's own umask is. Nothing else in the process makes files
    // meanwhile (one thread owns the relay; the resolver's make none).
    const mode_t nOldMask = umask(0117);
    const int nBind = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int nErrno = errno;
    umask(nOldMask);
    if (nBind != 0 || listen(fd, 16) != 0) {
        *pError = ErrnoText(strPath.c_str(), nBind != 0 ? nErrno : errno);
        close(fd);
        if (nBind == 0) {
            unlink(strPath.c_str());
        }
        return false;
    }
    m_fdListen = fd;
    m_strPath = strPath;
    m_pListenWatch = m_pLoop->WatchFd(fd, EFdEvent::READABLE, [this] { OnAcceptable(); });
    m_pCheck = m_pLoop->CreateTimer([this] { OnCheckTimer(); });
    m_pReap = m_pLoop->CreateTimer([this] { Reap(); });
    m_pReap->SetSingleShot(true);
    m_pTap->SetListener([this](const std::string& strLine) { OnLogLine(strLine); });
    return true;
}

void CControlServer::Stop() {
    if (m_fdListen < 0) {
        return;
    }
    m_pTap->SetListener(nullptr);
    for (auto& pClient : m_vClients) {
        if (!pClient->bDead) {
            Drop(pClient.get(), false);
        }
    }
    m_vClients.clear();
    m_pCheck.reset();
    m_pReap.reset();
    m_pListenWatch.reset();
    close(m_fdListen);
    m_fdListen = -1;
    unlink(m_strPath.c_str());
}

int CControlServer::ClientCount() const {
    return static_cast<int>(std::count_if(m_vClients.begin(), m_vClients.end(),
                                          [](const auto& p) { return !p->bDead; }));
}

void CControlServer::OnAcceptable() {
    for (int i = 0; i < ACCEPTS_PER_PASS; ++i) {
        const int fd = accept4(m_fdListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        CControlPeer peer;
        const EControlRole eRole = ReadPeer(fd, &peer)
                                       ? JudgeControlPeer(peer, geteuid(), m_readGroup)
                                       : EControlRole::DENIED;
        if (eRole == EControlRole::DENIED || ClientCount() >= m_limits.nMaxClients) {
            // A short farewell into an empty socket buffer, which takes it
            // whole; the client may be gone already, which changes nothing.
            const std::string strBye = ComposeFarewell(eRole, true);
            if (eRole != EControlRole::DENIED) {
                ++m_nClientsDropped;
            }
            [[maybe_unused]] const ssize_t n =
                send(fd, strBye.data(), strBye.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            close(fd);
            continue;
        }
        auto pClient = std::make_unique<CClient>();
        CClient* p = pClient.get();
        p->fd = fd;
        p->pSession = std::make_unique<CControlSession>(eRole, m_limits, m_pLoop->NowMs());
        p->pReadWatch = m_pLoop->WatchFd(fd, EFdEvent::READABLE, [this, p] { OnReadable(p); });
        p->pWriteWatch = m_pLoop->WatchFd(fd, EFdEvent::WRITABLE, [this, p] { OnWritable(p); });
        m_vClients.push_back(std::move(pClient));
        AfterChange(p);
        if (!m_pCheck->IsActive()) {
            m_pCheck->Start(CHECK_INTERVAL_MS);
        }
    }
}

void CControlServer::OnReadable(CClient* pClient) {
    char aBuf[READ_PER_PASS];
    const ssize_t n = recv(pClient->fd, aBuf, sizeof aBuf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        Drop(pClient, false);  // it hung up
        return;
    }
    if (n < 0) {
        return;
    }
    CControlSession* pSession = pClient->pSession.get();
    pSession->Feed(aBuf, static_cast<size_t>(n), m_pLoop->NowMs(), m_answers);
    if (pSession->WasOverLong() && !pSession->IsFaulted()) {
        ++m_nClientsDropped;
    }
    AfterChange(pClient);
}

void CControlServer::AfterChange(CClient* pClient) {
    if (pClient->bDead) {
        return;
    }
    CControlSession* pSession = pClient->pSession.get();
    if (pSession->IsFaulted()) {
        Drop(pClient, true);
        return;
    }
    if (!pSession->WantsInput()) {
        pClient->pReadWatch->SetEnabled(false);
    }
    // Written in the loop's next pass, when the socket says it takes more.
    pClient->pWriteWatch->SetEnabled(pSession->Queued() > 0);
}

void CControlServer::OnLogLine(const std::string& strLine) {
    // This runs inside the relay's work (a batch, a reload): only queues.
    std::string strLive;
    const int64_t nNow = m_pLoop->NowMs();
    for (auto& pOwned : m_vClients) {
        CClient* p = pOwned.get();
        if (p->bDead || !p->pSession->Follows() || !p->pSession->WantsInput()) {
            continue;
        }
        if (strLive.empty()) {
            strLive = ComposeControlLine(CONTROL_KEY_LIVE, strLine);
        }
        if (p->pSession->TakeLiveLine(strLive, nNow)) {
            p->pWriteWatch->SetEnabled(true);
        } else {
            ++m_nLinesSkipped;
        }
    }
}

void CControlServer::OnWritable(CClient* pClient) {
    Flush(pClient);
}

void CControlServer::Flush(CClient* pClient) {
    CControlSession* pSession = pClient->pSession.get();
    while (pSession->Queued() > 0) {
        const ssize_t n =
            send(pClient->fd, pSession->Output(), pSession->Queued(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                return;  // the watch stays on
            }
            Drop(pClient, false);
            return;
        }
        pSession->Consumed(static_cast<size_t>(n), m_pLoop->NowMs());
    }
    pClient->pWriteWatch->SetEnabled(false);
    if (pSession->IsFinished()) {
        Drop(pClient, false);
    }
}

void CControlServer::OnCheckTimer() {
    const int64_t nNow = m_pLoop->NowMs();
    bool bAny = false;
    for (auto& pOwned : m_vClients) {
        CClient* p = pOwned.get();
        if (p->bDead) {
            continue;
        }
        if (p->pSession->IsOverdue(nNow)) {
            Drop(p, true);
        } else {
            bAny = true;
        }
    }
    if (!bAny) {
        m_pCheck->Stop();
    }
}

void CControlServer::Drop(CClient* pClient, bool bFault) {
    if (pClient->bDead) {
        return;
    }
    if (bFault) {
        ++m_nClientsDropped;
    }
    pClient->bDead = true;
    // The watches go before the descriptor, whose number the next accept
    // may take.
    pClient->pReadWatch.reset();
    pClient->pWriteWatch.reset();
    close(pClient->fd);
    pClient->fd = -1;
    if (m_pReap && !m_pReap->IsActive()) {
        m_pReap->Start(0);
    }
}

void CControlServer::Reap() {
    m_vClients.erase(std::remove_if(m_vClients.begin(), m_vClients.end(),
                                    [](const auto& p) { return p->bDead; }),
                     m_vClients.end());
}

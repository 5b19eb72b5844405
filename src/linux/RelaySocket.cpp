#include "linux/RelaySocket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "relay/RelayConstants.h"

namespace {

// How long one flush may wait, in all, for room in a full send buffer.
constexpr int SEND_WAIT_MS = 20;

// The most that one message may carry, cut or not.
constexpr size_t MAX_UDP_PAYLOAD = 65507;

#ifndef UDP_SEGMENT
constexpr int UDP_SEGMENT = 103;  // older headers lack it; the kernel's value
#endif

bool SameReceiver(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Fills the control data of a send that is to leave by nIfIndex; the source
// address stays the kernel's choice for that interface.
// pControl has room for at least CMSG_SPACE(sizeof(in_pktinfo)) bytes; the
// message carries exactly that one header, nothing after it.
void SetLeavingInterface(msghdr* pHdr, uint8_t* pControl, uint32_t nIfIndex) {
    const size_t nControl = CMSG_SPACE(sizeof(in_pktinfo));
    if (nIfIndex == 0) {
        pHdr->msg_control = nullptr;
        pHdr->msg_controllen = 0;
        return;
    }
    std::memset(pControl, 0, nControl);
    pHdr->msg_control = pControl;
    pHdr->msg_controllen = nControl;
    cmsghdr* pCmsg = CMSG_FIRSTHDR(pHdr);
    pCmsg->cmsg_level = IPPROTO_IP;
    pCmsg->cmsg_type = IP_PKTINFO;
    pCmsg->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(nIfIndex);
    std::memcpy(CMSG_DATA(pCmsg), &info, sizeof info);
}

// Takes any sender again; also forgets the source address that a connect
// chose for a socket bound to every local address.
void Unconnect(int fd) {
    sockaddr addr{};
    addr.sa_family = AF_UNSPEC;
    ::connect(fd, &addr, sizeof addr);
}

}  // namespace

template <int N>
CRelaySocket::CSlots<N>::CSlots() {
    std::memset(aHdr, 0, sizeof aHdr);
    std::memset(aAddr, 0, sizeof aAddr);
    std::memset(aIfIndex, 0, sizeof aIfIndex);
    for (int i = 0; i < N; ++i) {
        aIov[i].iov_base = aData[i];
        aIov[i].iov_len = sizeof aData[i];
        aHdr[i].msg_hdr.msg_name = &aAddr[i];
        aHdr[i].msg_hdr.msg_namelen = sizeof aAddr[i];
        aHdr[i].msg_hdr.msg_iov = &aIov[i];
        aHdr[i].msg_hdr.msg_iovlen = 1;
        aHdr[i].msg_hdr.msg_control = aControl[i];
    }
}

CRelaySocket::CRelaySocket(IEventLoop* pLoop)
    : m_clientInterfaces(&m_ownAddresses),
      m_pLoop(pLoop),
      m_pIn(std::make_unique<CSlots<BATCH>>()),
      m_pOut(std::make_unique<CSlots<SEND_QUEUE>>()),
      m_pRuns(std::make_unique<CRuns>()) {}

CRelaySocket::~CRelaySocket() {
    Close();
}

bool CRelaySocket::Create(uint16_t nPort) {
    if (m_fd >= 0) {
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t nLen = sizeof addr;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0) {
        close(fd);
        return false;
    }
    // Root may go past the system's cap (SO_RCVBUFFORCE); anyone else gets
    // as much of it as the cap allows.
    const int nBytes = RECEIVE_BUFFER_BYTES;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &nBytes, sizeof nBytes) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &nBytes, sizeof nBytes);
    }
    // The kernel keeps twice what it granted, for its own bookkeeping.
    int nKept = 0;
    socklen_t nKeptLen = sizeof nKept;
    m_nReceiveBufferGranted =
        getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &nKept, &nKeptLen) == 0 ? nKept / 2 : 0;
    // The kernel's count of datagrams dropped on this socket, in the control
    // data of each datagram read once there were any.
    const int nOn = 1;
    setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &nOn, sizeof nOn);
    m_nDropReading = 0;
    m_fd = fd;
    m_nPort = ntohs(addr.sin_port);
    m_bPortGiven = nPort != 0;
    if (m_nPort == SERVER_PORT || m_bLearns) {
        LearnClientInterfaces();
    }
    ApplyPeer();
    m_pWatch = m_pLoop->WatchFd(m_fd, EFdEvent::READABLE, [this] { OnReadable(); });
    return true;
}

bool CRelaySocket::AllowBroadcast() {
    if (m_fd < 0) {
        return false;
    }
    const int nOn = 1;
    return setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &nOn, sizeof nOn) == 0;
}

void CRelaySocket::Close() {
    if (m_fd < 0) {
        return;
    }
    SendQueuedNow();  // what the owner sent, leaves
    CloseOthers();
    m_pWatch.reset();
    close(m_fd);  // queued datagrams go with the socket
    m_fd = -1;
    m_nPort = 0;
    m_nReceiveBufferGranted = 0;
    m_bConnected = false;
    m_handout.Clear();
    m_clientInterfaces.Clear();
}

void CRelaySocket::ReceiveOnlyFrom(uint32_t nAddr, uint16_t nPort) {
    m_nPeerAddr = nAddr;
    m_nPeerPort = nAddr != 0 ? nPort : 0;
    SendQueuedNow();  // queued sends leave by the connection they were made on
    ApplyPeer();
}

void CRelaySocket::ApplyPeer() {
    if (m_fd < 0 || !m_bPortGiven) {
        return;
    }
    if (m_bConnected) {
        Unconnect(m_fd);
        m_bConnected = false;
    }
    if (m_nPeerAddr == 0) {
        CloseOthers();
        return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_nPeerPort);
    addr.sin_addr.s_addr = htonl(m_nPeerAddr);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        m_bConnected = true;
        OpenOthers();
    } else {
        Unconnect(m_fd);  // no route yet, say: open to every sender
        CloseOthers();    // which the socket itself then takes
    }
}

void CRelaySocket::OpenOthers() {
    sockaddr_in local{};
    socklen_t nLen = sizeof local;
    if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &nLen) != 0 ||
        local.sin_addr.s_addr == htonl(INADDR_ANY)) {
        CloseOthers();
        return;
    }
    if (m_fdOthers >= 0 && m_nOthersAddr == local.sin_addr.s_addr) {
        return;  // the connection kept its source address
    }
    CloseOthers();
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    // The kernel lets a second socket bind the port only while both ask to
    // share it, and only within one user. Once bound, neither asks any more,
    // so no third socket can join them; the kernel then picks between the
    // two by how closely each matches, which puts the connected one first
    // for its peer.
    const int nOn = 1;
    const int nOff = 0;
    bool bBound = setsockopt(m_fd, SOL_SOCKET, SO_REUSEPORT, &nOn, sizeof nOn) == 0 &&
                  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &nOn, sizeof nOn) == 0 &&
                  bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    // Both are asked, whatever came before.
    const bool bShutFirst = setsockopt(m_fd, SOL_SOCKET, SO_REUSEPORT, &nOff, sizeof nOff) == 0;
    const bool bShutSecond = setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &nOff, sizeof nOff) == 0;
    if (!bShutFirst || !bShutSecond) {
        bBound = false;  // the port would stay open to others
    }
    if (!bBound) {
        close(fd);
        return;  // the connection alone, as before: others go unseen
    }
    setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &nOn, sizeof nOn);
    if (m_bLearns) {
        setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &nOn, sizeof nOn);
    }
    m_fdOthers = fd;
    m_nOthersAddr = local.sin_addr.s_addr;
    m_nOthersDropReading = 0;
    m_pOthersWatch =
        m_pLoop->WatchFd(m_fdOthers, EFdEvent::READABLE, [this] { OnOthersReadable(); });
}

void CRelaySocket::CloseOthers() {
    if (m_fdOthers < 0) {
        return;
    }
    m_pOthersWatch.reset();
    close(m_fdOthers);
    m_fdOthers = -1;
    m_nOthersAddr = 0;
}

bool CRelaySocket::RetryAfter(int nError) {
    if (!m_bConnected || nError == EAGAIN || nError == EWOULDBLOCK || nError == ENOBUFS) {
        return false;
    }
    // The error may be an earlier datagram's, or the connection's source
    // address may have gone: a fresh connection clears both.
    ApplyPeer();
    return true;
}

void CRelaySocket::LearnClientInterfaces() {
    m_bLearns = true;
    const int nOn = 1;
    if (m_fd >= 0) {
        setsockopt(m_fd, IPPROTO_IP, IP_PKTINFO, &nOn, sizeof nOn);
    }
    if (m_fdOthers >= 0) {
        setsockopt(m_fdOthers, IPPROTO_IP, IP_PKTINFO, &nOn, sizeof nOn);
    }
}

void CRelaySocket::NoteKernelDrops(const msghdr& hdr, uint32_t* pReading) {
    if (hdr.msg_control == nullptr || hdr.msg_controllen == 0) {
        return;
    }
    for (cmsghdr* pCmsg = CMSG_FIRSTHDR(&hdr); pCmsg != nullptr;
         pCmsg = CMSG_NXTHDR(const_cast<msghdr*>(&hdr), pCmsg)) {
        if (pCmsg->cmsg_level == SOL_SOCKET && pCmsg->cmsg_type == SO_RXQ_OVFL &&
            pCmsg->cmsg_len >= CMSG_LEN(sizeof(uint32_t))) {
            uint32_t nReading;
            std::memcpy(&nReading, CMSG_DATA(pCmsg), sizeof nReading);
            m_nKernelDrops += static_cast<uint32_t>(nReading - *pReading);
            *pReading = nReading;
            return;
        }
    }
}

void CRelaySocket::AddStats(ERelayEndpointIndex eIndex, CRelayStats* pStats) const {
    pStats->aKernelDrops[eIndex] += m_nKernelDrops;
    m_clientInterfaces.AddCopies(pStats);
}

void CRelaySocket::NoteInterface(const msghdr& hdr, uint32_t nSenderAddr, uint16_t nSenderPort) {
    m_nArrivalIf = 0;
    if (!m_bLearns || hdr.msg_control == nullptr) {
        return;
    }
    for (cmsghdr* pCmsg = CMSG_FIRSTHDR(&hdr); pCmsg != nullptr;
         pCmsg = CMSG_NXTHDR(const_cast<msghdr*>(&hdr), pCmsg)) {
        if (pCmsg->cmsg_level == IPPROTO_IP && pCmsg->cmsg_type == IP_PKTINFO &&
            pCmsg->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(pCmsg), sizeof info);
            m_nArrivalIf = static_cast<uint32_t>(info.ipi_ifindex);
            m_clientInterfaces.OnDatagram(m_nArrivalIf, nSenderAddr, nSenderPort);
            return;
        }
    }
}

int CRelaySocket::ReceiveFrom(void* pBuf, int nSize, uint32_t* pAddr, uint16_t* pPort) {
    m_nArrivalIf = 0;
    if (m_fd < 0 || nSize < 0 || nSize > RECV_BUFFER_SIZE) {
        return RELAY_SOCKET_ERROR;
    }
    const int i = m_handout.TakeNext();
    if (i < 0) {
        return ReceiveOne(pBuf, nSize, pAddr, pPort);
    }
    const mmsghdr& hdr = m_pIn->aHdr[i];
    const sockaddr_in& addr = m_pIn->aAddr[i];
    const unsigned nLen = hdr.msg_len;
    if (addr.sin_family != AF_INET) {
        return RELAY_SOCKET_ERROR;
    }
    if ((hdr.msg_hdr.msg_flags & MSG_TRUNC) != 0 || nLen > static_cast<unsigned>(nSize)) {
        return RELAY_TOO_LONG;
    }
    std::memcpy(pBuf, m_pIn->aData[i], nLen);
    *pAddr = ntohl(addr.sin_addr.s_addr);
    *pPort = ntohs(addr.sin_port);
    if (nLen > 0) {
        NoteInterface(hdr.msg_hdr, *pAddr, *pPort);
    }
    return static_cast<int>(nLen);
}

int CRelaySocket::ReceiveOne(void* pBuf, int nSize, uint32_t* pAddr, uint16_t* pPort) {
    sockaddr_in addr{};
    iovec iov{pBuf, static_cast<size_t>(nSize)};
    alignas(cmsghdr) uint8_t aControl[CONTROL_BYTES];
    msghdr hdr{};
    hdr.msg_name = &addr;
    hdr.msg_namelen = sizeof addr;
    hdr.msg_iov = &iov;
    hdr.msg_iovlen = 1;
    hdr.msg_control = aControl;
    hdr.msg_controllen = sizeof aControl;
    ssize_t nRead;
    do {
        // MSG_TRUNC reports the datagram's real length, so an over-long one
        // shows however small the buffer.
        nRead = recvmsg(m_fd, &hdr, MSG_DONTWAIT | MSG_TRUNC);
    } while (nRead < 0 && errno == EINTR);
    if (nRead < 0 || addr.sin_family != AF_INET) {
        return RELAY_SOCKET_ERROR;
    }
    NoteKernelDrops(hdr, &m_nDropReading);
    if (nRead > nSize) {
        return RELAY_TOO_LONG;
    }
    *pAddr = ntohl(addr.sin_addr.s_addr);
    *pPort = ntohs(addr.sin_port);
    if (nRead > 0) {
        NoteInterface(hdr, *pAddr, *pPort);
    }
    return static_cast<int>(nRead);
}

int CRelaySocket::SendTo(const void* pBuf, int nLen, uint32_t nAddr, uint16_t nPort) {
    if (m_fd < 0 || nLen < 0) {
        return RELAY_SOCKET_ERROR;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(nAddr);
    // A limited broadcast leaves by every interface that clients are on.
    const std::vector<uint32_t>& vIndices = m_clientInterfaces.Indices();
    const bool bFanOut = nAddr == RELAY_BROADCAST_ADDR && !vIndices.empty();
    if (m_batchLink.IsOpen() && nLen <= RECV_BUFFER_SIZE) {
        if (!bFanOut) {
            Queue(pBuf, nLen, addr, 0);
            return nLen;
        }
        // Room for every copy first, so that no flush (which may forget an
        // interface) runs between them.
        if (m_nQueued + static_cast<int>(vIndices.size()) > SEND_QUEUE) {
            SendQueuedNow();
        }
        for (size_t i = 0; i < vIndices.size(); ++i) {
            Queue(pBuf, nLen, addr, vIndices[i]);
            m_clientInterfaces.CountCopy(vIndices[i]);
        }
        return nLen;
    }
    SendQueuedNow();  // keeps the order of what was queued before
    if (!bFanOut) {
        return SendNow(pBuf, nLen, addr, 0);
    }
    int nResult = RELAY_SOCKET_ERROR;
    for (size_t i = 0; i < vIndices.size();) {
        const uint32_t nIfIndex = vIndices[i];
        m_clientInterfaces.CountCopy(nIfIndex);  // made, as a queued one is
        if (SendNow(pBuf, nLen, addr, nIfIndex) >= 0) {
            nResult = nLen;
        }
        if (i < vIndices.size() && vIndices[i] == nIfIndex) {
            ++i;  // still there: on to the next
        }
    }
    return nResult;
}

void CRelaySocket::Queue(const void* pBuf, int nLen, const sockaddr_in& addr, uint32_t nIfIndex) {
    if (m_nQueued == SEND_QUEUE) {
        SendQueuedNow();
    }
    const int i = m_nQueued++;
    std::memcpy(m_pOut->aData[i], pBuf, static_cast<size_t>(nLen));
    m_pOut->aIov[i].iov_len = static_cast<size_t>(nLen);
    m_pOut->aAddr[i] = addr;
    m_pOut->aIfIndex[i] = nIfIndex;
    SetLeavingInterface(&m_pOut->aHdr[i].msg_hdr, m_pOut->aControl[i], nIfIndex);
}

int CRelaySocket::SendNow(const void* pBuf, int nLen, const sockaddr_in& addr, uint32_t nIfIndex) {
    iovec iov{const_cast<void*>(pBuf), static_cast<size_t>(nLen)};
    alignas(cmsghdr) uint8_t aControl[CONTROL_BYTES];
    msghdr hdr{};
    hdr.msg_name = const_cast<sockaddr_in*>(&addr);
    hdr.msg_namelen = sizeof addr;
    hdr.msg_iov = &iov;
    hdr.msg_iovlen = 1;
    SetLeavingInterface(&hdr, aControl, nIfIndex);
    bool bRetried = false;
    for (bool bWaited = false;; bWaited = true) {
        const ssize_t nSent = sendmsg(m_fd, &hdr, 0);
        if (nSent >= 0) {
            return static_cast<int>(nSent);
        }
        if (errno == EINTR) {
            continue;
        }
        if (!bRetried && RetryAfter(errno)) {
            bRetried = true;
            bWaited = false;
            continue;
        }
        if ((errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) || bWaited ||
            !WaitWritable()) {
            OnSendFailed(nIfIndex, errno);
            return RELAY_SOCKET_ERROR;
        }
    }
}

void CRelaySocket::OnSendFailed(uint32_t nIfIndex, int nError) {
    // Gone for good; a new interface in its place has a new index, learnt
    // from the next request. A link that is merely down keeps its place.
    if (nIfIndex != 0 && (nError == ENODEV || nError == ENXIO)) {
        m_clientInterfaces.Forget(nIfIndex);
    }
}

bool CRelaySocket::WaitWritable() {
    pollfd pfd{m_fd, POLLOUT, 0};
    return poll(&pfd, 1, SEND_WAIT_MS) == 1 && (pfd.revents & POLLOUT) != 0;
}

void CRelaySocket::SendQueuedNow() {
    if (m_nQueued == 0) {
        return;
    }
    if (m_batchLink.IsOpen()) {
        m_batchLink.Get()->FlushNow();  // what the front end held for them, first
    } else {
        FlushSends();
    }
}

void CRelaySocket::FlushSends() {
    // One wait for room in all, however many runs of the flush meet a full
    // buffer.
    bool bWaited = false;
    if (m_fd >= 0 && m_nQueued > 1 && m_bRuns && SendQueuedInRuns(&bWaited)) {
        m_nQueued = 0;
        return;
    }
    SendQueued(0, m_nQueued, &bWaited);
    m_nQueued = 0;
}

bool CRelaySocket::SendQueuedInRuns(bool* pWaited) {
    CRuns& runs = *m_pRuns;
    int nRuns = 0;
    for (int i = 0; i < m_nQueued;) {
        const size_t nLen = m_pOut->aIov[i].iov_len;
        int j = i + 1;
        while (j < m_nQueued && nLen > 0 && m_pOut->aIov[j].iov_len == nLen &&
               m_pOut->aIfIndex[j] == m_pOut->aIfIndex[i] &&
               SameReceiver(m_pOut->aAddr[j], m_pOut->aAddr[i]) &&
               static_cast<size_t>(j - i + 1) * nLen <= MAX_UDP_PAYLOAD) {
            ++j;
        }
        msghdr& hdr = runs.aHdr[nRuns].msg_hdr;
        hdr = m_pOut->aHdr[i].msg_hdr;  // the receiver, the interface's control data
        hdr.msg_iov = &m_pOut->aIov[i];
        hdr.msg_iovlen = static_cast<size_t>(j - i);
        if (j - i > 1) {
            // The control data of the run's first slot, then the length to cut at.
            uint8_t* pControl = runs.aControl[nRuns];
            std::memset(pControl, 0, RUN_CONTROL_BYTES);
            if (hdr.msg_controllen > 0) {  // a run by the route's choice has none (and no pointer)
                std::memcpy(pControl, hdr.msg_control, hdr.msg_controllen);
            }
            const size_t nBefore = hdr.msg_controllen;
            hdr.msg_control = pControl;
            hdr.msg_controllen = nBefore + CMSG_SPACE(sizeof(uint16_t));
            cmsghdr* pCmsg = reinterpret_cast<cmsghdr*>(pControl + nBefore);
            pCmsg->cmsg_level = SOL_UDP;
            pCmsg->cmsg_type = UDP_SEGMENT;
            pCmsg->cmsg_len = CMSG_LEN(sizeof(uint16_t));
            const uint16_t nSegment = static_cast<uint16_t>(nLen);
            std::memcpy(CMSG_DATA(pCmsg), &nSegment, sizeof nSegment);
        }
        runs.aFirst[nRuns] = i;
        runs.aCount[nRuns] = j - i;
        ++nRuns;
        i = j;
    }
    if (nRuns == m_nQueued) {
        return false;  // no run to join: the slots' own headers serve
    }
    int nDone = 0;
    while (nDone < nRuns && m_fd >= 0) {
        const int nSent =
            sendmmsg(m_fd, &runs.aHdr[nDone], static_cast<unsigned>(nRuns - nDone), 0);
        if (nSent > 0) {
            nDone += nSent;
            continue;
        }
        if (nSent < 0 && errno == EINTR) {
            continue;
        }
        // This run did not leave as one message: its datagrams go one by one,
        // with all that a single send does when it fails. A kernel or device
        // that cannot cut is not asked again.
        const int nError = errno;
        const int nFrom = runs.aFirst[nDone];
        if (runs.aCount[nDone] > 1 &&
            (nError == EINVAL || nError == EIO || nError == ENOPROTOOPT || nError == EOPNOTSUPP)) {
            m_bRuns = false;
            SendQueued(nFrom, m_nQueued, pWaited);
            return true;
        }
        SendQueued(nFrom, nFrom + runs.aCount[nDone], pWaited);
        ++nDone;
    }
    return true;
}

void CRelaySocket::SendQueued(int nFrom, int nTo, bool* pWaited) {
    int nDone = nFrom;
    int nRetriedAt = -1;
    while (nDone < nTo && m_fd >= 0) {
        const int nSent =
            sendmmsg(m_fd, &m_pOut->aHdr[nDone], static_cast<unsigned>(nTo - nDone), 0);
        if (nSent > 0) {
            nDone += nSent;
            continue;
        }
        if (nSent < 0 && errno == EINTR) {
            continue;
        }
        if (nSent < 0 && nRetriedAt != nDone && RetryAfter(errno)) {
            nRetriedAt = nDone;
            continue;
        }
        if (nSent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) &&
            !*pWaited) {
            *pWaited = true;
            if (WaitWritable()) {
                continue;
            }
        }
        // This datagram cannot leave (no route, a full buffer that stayed
        // full, ...): it is lost as a failed send would be; the rest go on.
        if (nSent < 0) {
            OnSendFailed(m_pOut->aIfIndex[nDone], errno);
            if (m_pOwner != nullptr) {
                m_pOwner->OnSendFailed(this);  // it had been given to us as sent
            }
        }
        ++nDone;
    }
}

void CRelaySocket::OnReadable() {
    ReadBatch(m_fd, &m_nDropReading);
}

void CRelaySocket::OnOthersReadable() {
    ReadBatch(m_fdOthers, &m_nOthersDropReading);
}

void CRelaySocket::ReadBatch(int fd, uint32_t* pDropReading) {
    if (fd < 0 || m_handout.IsBusy()) {
        return;  // closed, or a batch of this endpoint is being handed out
    }
    for (int i = 0; i < BATCH; ++i) {
        m_pIn->aHdr[i].msg_hdr.msg_namelen = sizeof m_pIn->aAddr[i];
        m_pIn->aHdr[i].msg_hdr.msg_controllen = CONTROL_BYTES;
        m_pIn->aHdr[i].msg_hdr.msg_flags = 0;
    }
    int nRead;
    do {
        nRead = recvmmsg(fd, m_pIn->aHdr, BATCH, MSG_DONTWAIT, nullptr);
    } while (nRead < 0 && errno == EINTR);
    if (nRead <= 0) {
        return;  // a pending socket error was taken, or nothing was there
    }
    // The count is the socket's running total: the newest datagram's says it all.
    NoteKernelDrops(m_pIn->aHdr[nRead - 1].msg_hdr, pDropReading);
    m_handout.HandOut(nRead, this, m_pOwner, m_batchLink.Get());
}

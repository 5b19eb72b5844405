#include "qt/RelaySocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "relay/RelayConstants.h"
#include "relay/RelayEngine.h"

namespace {

// How long one flush may wait, in all, for room in a full send buffer.
constexpr int SEND_WAIT_MS = 20;

}  // namespace

CRelaySocket::CSlots::CSlots() {
    std::memset(aHdr, 0, sizeof aHdr);
    std::memset(aAddr, 0, sizeof aAddr);
    for (int i = 0; i < BATCH; ++i) {
        aIov[i].iov_base = aData[i];
        aIov[i].iov_len = sizeof aData[i];
        aHdr[i].msg_hdr.msg_name = &aAddr[i];
        aHdr[i].msg_hdr.msg_namelen = sizeof aAddr[i];
        aHdr[i].msg_hdr.msg_iov = &aIov[i];
        aHdr[i].msg_hdr.msg_iovlen = 1;
    }
}

CRelaySocket::CRelaySocket(QObject* pParent)
    : QObject(pParent), m_pIn(std::make_unique<CSlots>()), m_pOut(std::make_unique<CSlots>()) {}

CRelaySocket::~CRelaySocket() {
    Close();
    if (m_pBatch != nullptr) {
        m_pBatch->Leave(this);
    }
}

void CRelaySocket::SetBatch(CRelayBatch* pBatch) {
    if (m_pBatch != nullptr) {
        m_pBatch->Leave(this);
    }
    m_pBatch = pBatch;
    if (m_pBatch != nullptr) {
        m_pBatch->Join(this);
    }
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
    m_fd = fd;
    m_nPort = ntohs(addr.sin_port);
    m_pNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_pNotifier.get(), &QSocketNotifier::activated, this, &CRelaySocket::OnReadable);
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
    FlushSends();  // what the owner sent, leaves
    m_pNotifier.reset();
    close(m_fd);  // queued datagrams go with the socket
    m_fd = -1;
    m_nPort = 0;
    m_nSlots = m_nNext = 0;
}

int CRelaySocket::ReceiveFrom(void* pBuf, int nSize, uint32_t* pAddr, uint16_t* pPort) {
    if (m_fd < 0 || nSize < 0 || nSize > RECV_BUFFER_SIZE) {
        return RELAY_SOCKET_ERROR;
    }
    if (m_nNext >= m_nSlots) {
        return ReceiveOne(pBuf, nSize, pAddr, pPort);
    }
    const int i = m_nNext++;
    const mmsghdr& hdr = m_pIn->aHdr[i];
    const sockaddr_in& addr = m_pIn->aAddr[i];
    const unsigned nLen = hdr.msg_len;
    if ((hdr.msg_hdr.msg_flags & MSG_TRUNC) != 0 || nLen > static_cast<unsigned>(nSize) ||
        addr.sin_family != AF_INET) {
        return RELAY_SOCKET_ERROR;
    }
    std::memcpy(pBuf, m_pIn->aData[i], nLen);
    *pAddr = ntohl(addr.sin_addr.s_addr);
    *pPort = ntohs(addr.sin_port);
    return static_cast<int>(nLen);
}

int CRelaySocket::ReceiveOne(void* pBuf, int nSize, uint32_t* pAddr, uint16_t* pPort) {
    sockaddr_in addr{};
    socklen_t nAddrLen = sizeof addr;
    ssize_t nRead;
    do {
        // MSG_TRUNC reports the datagram's real length, so an over-long one
        // shows however small the buffer.
        nRead = recvfrom(m_fd, pBuf, static_cast<size_t>(nSize), MSG_DONTWAIT | MSG_TRUNC,
                         reinterpret_cast<sockaddr*>(&addr), &nAddrLen);
    } while (nRead < 0 && errno == EINTR);
    if (nRead < 0 || nRead > nSize || addr.sin_family != AF_INET) {
        return RELAY_SOCKET_ERROR;
    }
    *pAddr = ntohl(addr.sin_addr.s_addr);
    *pPort = ntohs(addr.sin_port);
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
    if (m_pBatch != nullptr && m_pBatch->IsOpen() && nLen <= RECV_BUFFER_SIZE) {
        if (m_nQueued == BATCH) {
            FlushSends();
        }
        const int i = m_nQueued++;
        std::memcpy(m_pOut->aData[i], pBuf, static_cast<size_t>(nLen));
        m_pOut->aIov[i].iov_len = static_cast<size_t>(nLen);
        m_pOut->aAddr[i] = addr;
        return nLen;
    }
    FlushSends();  // keeps the order of what was queued before
    for (bool bWaited = false;; bWaited = true) {
        const ssize_t nSent = sendto(m_fd, pBuf, static_cast<size_t>(nLen), 0,
                                     reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        if (nSent >= 0) {
            return static_cast<int>(nSent);
        }
        if (errno == EINTR) {
            continue;
        }
        if ((errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) || bWaited ||
            !WaitWritable()) {
            return RELAY_SOCKET_ERROR;
        }
    }
}

bool CRelaySocket::WaitWritable() {
    pollfd pfd{m_fd, POLLOUT, 0};
    return poll(&pfd, 1, SEND_WAIT_MS) == 1 && (pfd.revents & POLLOUT) != 0;
}

void CRelaySocket::FlushSends() {
    int nDone = 0;
    bool bWaited = false;
    while (nDone < m_nQueued && m_fd >= 0) {
        const int nSent = sendmmsg(m_fd, &m_pOut->aHdr[nDone],
                                   static_cast<unsigned>(m_nQueued - nDone), 0);
        if (nSent > 0) {
            nDone += nSent;
            continue;
        }
        if (nSent < 0 && errno == EINTR) {
            continue;
        }
        if (nSent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) &&
            !bWaited) {
            bWaited = true;
            if (WaitWritable()) {
                continue;
            }
        }
        // This datagram cannot leave (no route, a full buffer that stayed
        // full, ...): it is lost as a failed send would be; the rest go on.
        ++nDone;
    }
    m_nQueued = 0;
}

void CRelaySocket::OnReadable() {
    if (m_fd < 0) {
        return;
    }
    for (int i = 0; i < BATCH; ++i) {
        m_pIn->aHdr[i].msg_hdr.msg_namelen = sizeof m_pIn->aAddr[i];
        m_pIn->aHdr[i].msg_hdr.msg_flags = 0;
    }
    int nRead;
    do {
        nRead = recvmmsg(m_fd, m_pIn->aHdr, BATCH, MSG_DONTWAIT, nullptr);
    } while (nRead < 0 && errno == EINTR);
    if (nRead <= 0) {
        return;  // a pending socket error was taken, or nothing was there
    }
    m_nSlots = nRead;
    m_nNext = 0;
    if (m_pBatch != nullptr) {
        m_pBatch->Open();
    }
    while (m_nNext < m_nSlots && m_fd >= 0) {
        const int nBefore = m_nNext;
        if (m_pOwner != nullptr) {
            m_pOwner->OnSocketReceive(this);
        }
        if (m_nNext == nBefore) {
            ++m_nNext;  // nobody read it: dropped
        }
    }
    m_nSlots = m_nNext = 0;
    if (m_pBatch != nullptr) {
        m_pBatch->Close();
    }
}

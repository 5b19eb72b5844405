#include "qt/RelaySocket.h"

#include <QHostAddress>

#include <sys/socket.h>

#include <cstring>

#include "relay/RelayConstants.h"
#include "relay/RelayEngine.h"

CRelaySocket::CRelaySocket(QObject* pParent) : QObject(pParent) {
    connect(&m_socket, &QUdpSocket::readyRead, this, &CRelaySocket::OnReceive);
}

CRelaySocket::~CRelaySocket() {
    Close();
}

bool CRelaySocket::Create(uint16_t nPort) {
    if (m_bOpen) {
        return false;
    }
    if (!m_socket.bind(QHostAddress::AnyIPv4, nPort, QAbstractSocket::DontShareAddress)) {
        m_socket.close();
        return false;
    }
    // Root may go past the system's cap (SO_RCVBUFFORCE); anyone else gets
    // as much of it as the cap allows.
    const int nBytes = RECEIVE_BUFFER_BYTES;
    const int fd = static_cast<int>(m_socket.socketDescriptor());
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &nBytes, sizeof nBytes) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &nBytes, sizeof nBytes);
    }
    m_bOpen = true;
    return true;
}

bool CRelaySocket::AllowBroadcast() {
    if (!m_bOpen) {
        return false;
    }
    const int nOn = 1;
    return setsockopt(static_cast<int>(m_socket.socketDescriptor()), SOL_SOCKET, SO_BROADCAST, &nOn,
                      sizeof nOn) == 0;
}

void CRelaySocket::Close() {
    if (m_bOpen) {
        m_socket.close();  // stops notifications; queued datagrams go with the socket
        m_bOpen = false;
    }
}

uint16_t CRelaySocket::LocalPort() const {
    return m_bOpen ? m_socket.localPort() : 0;
}

int CRelaySocket::ReceiveFrom(void* pBuf, int nSize, uint32_t* pAddr, uint16_t* pPort) {
    ++m_nReceiveCalls;
    if (!m_bOpen || nSize < 0 || nSize > RECV_BUFFER_SIZE) {
        return RELAY_SOCKET_ERROR;
    }
    // One byte more than asked for: a Qt read cuts an over-long datagram
    // silently, so a full extra byte is how one is told apart (and dropped).
    QHostAddress sender;
    quint16 nSenderPort = 0;
    const qint64 nRead =
        m_socket.readDatagram(reinterpret_cast<char*>(m_aRead), nSize + 1, &sender, &nSenderPort);
    if (nRead < 0) {
        m_bDrained = true;  // nothing was waiting
        return RELAY_SOCKET_ERROR;
    }
    if (nRead > nSize) {
        return RELAY_SOCKET_ERROR;
    }
    bool bIPv4 = false;
    *pAddr = sender.toIPv4Address(&bIPv4);
    *pPort = nSenderPort;
    if (nRead > 0) {
        std::memcpy(pBuf, m_aRead, static_cast<size_t>(nRead));
    }
    return bIPv4 ? static_cast<int>(nRead) : RELAY_SOCKET_ERROR;
}

int CRelaySocket::SendTo(const void* pBuf, int nLen, uint32_t nAddr, uint16_t nPort) {
    // An endpoint that never opened must not send: Qt would bind it to some
    // port on the fly.
    if (!m_bOpen) {
        return RELAY_SOCKET_ERROR;
    }
    const qint64 nSent = m_socket.writeDatagram(static_cast<const char*>(pBuf), nLen,
                                                QHostAddress(static_cast<quint32>(nAddr)), nPort);
    return nSent < 0 ? RELAY_SOCKET_ERROR : static_cast<int>(nSent);
}

void CRelaySocket::OnReceive() {
    m_bDrained = false;
    for (int i = 0; i < BATCH && m_bOpen && !m_bDrained; ++i) {
        const unsigned nCallsBefore = m_nReceiveCalls;
        if (m_pOwner != nullptr) {
            m_pOwner->OnSocketReceive(this);
        }
        if (m_nReceiveCalls == nCallsBefore) {
            // Nobody read: drop the datagram, or Qt would never signal again.
            uint8_t aDrop[RECV_BUFFER_SIZE];
            uint32_t nAddr;
            uint16_t nPort;
            ReceiveFrom(aDrop, sizeof aDrop, &nAddr, &nPort);
        }
    }
}

// CRelaySocket is one relay endpoint over QUdpSocket: an IPv4 datagram
// socket bound to its port on all local addresses, with no address sharing
// (a port that another socket holds makes Create fail), broadcasts allowed
// by an explicit SO_BROADCAST, and a raised kernel receive buffer so that
// bursts are not lost before the relay sees them.
//
// Readiness reaches m_pOwner->OnSocketReceive(this), once per datagram, in a
// bounded batch per wake-up; Qt signals readiness again while datagrams
// remain. A datagram is never left unread without a further notification:
// with no owner, datagrams are read and dropped. A datagram longer than the
// caller's buffer is read into one byte more than asked for (a Qt read would
// cut it silently), told apart by that byte, and dropped as a failed
// receive: one system call a datagram.
#pragma once

#include <QObject>
#include <QUdpSocket>

#include "relay/RelayConstants.h"
#include "relay/RelayStartup.h"

class CRelayEngine;

class CRelaySocket : public QObject, public IOpenableEndpoint {
    Q_OBJECT
public:
    explicit CRelaySocket(QObject* pParent = nullptr);
    ~CRelaySocket() override;

    // Set once, by the owner, before the endpoint opens; not owned.
    void SetOwner(CRelayEngine* pOwner) { m_pOwner = pOwner; }

    // nPort 0 binds a port that the system picks (tests use it).
    bool Create(uint16_t nPort) override;
    bool AllowBroadcast() override;
    void Close() override;

    int ReceiveFrom(void* pBuf, int nSize, uint32_t* pAddr, uint16_t* pPort) override;
    int SendTo(const void* pBuf, int nLen, uint32_t nAddr, uint16_t nPort) override;
    uint16_t LocalPort() const override;

    // The socket's handle, for tests that check its options.
    qintptr Handle() const { return m_socket.socketDescriptor(); }

    // Receive buffer asked of the kernel for each endpoint.
    static constexpr int RECEIVE_BUFFER_BYTES = 4 << 20;
    // Datagrams handled per wake-up before the event loop runs again.
    static constexpr int BATCH = 64;

private:
    void OnReceive();

    CRelayEngine* m_pOwner = nullptr;
    QUdpSocket m_socket;
    bool m_bOpen = false;
    bool m_bDrained = false;  // the last receive found nothing waiting
    unsigned m_nReceiveCalls = 0;
    uint8_t m_aRead[RECV_BUFFER_SIZE + 1] = {};
};

// Nothing to start on Qt's platforms.
class CQtSocketLayer : public ISocketLayer {
public:
    bool Startup() override { return true; }
};

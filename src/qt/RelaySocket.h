// CRelaySocket is one relay endpoint: an IPv4 datagram socket bound to its
// port on all local addresses, with no address sharing (a port that another
// socket holds makes Create fail), broadcasts allowed by an explicit
// SO_BROADCAST, and a raised kernel receive buffer so that bursts are not
// lost before the relay sees them. Readiness comes from a QSocketNotifier on
// the Qt event loop.
//
// Each wake-up reads up to BATCH datagrams with one recvmmsg and hands them
// to m_pOwner->OnSocketReceive(this) one at a time, in arrival order; the
// notifier fires again while more wait. A datagram that the owner does not
// read is dropped, never left waiting. A datagram longer than the caller's
// buffer is dropped as a failed receive.
//
// Sends leave at once, or, while the endpoint's CRelayBatch is open, are
// queued and leave in order with one sendmmsg when it closes. A send that
// finds the kernel's send buffer full waits briefly for room rather than
// losing the datagram at once.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <netinet/in.h>

#include <memory>

#include "qt/RelayBatch.h"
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
    // Optional, set before the endpoint opens; not owned, must outlive it.
    void SetBatch(CRelayBatch* pBatch);

    // nPort 0 binds a port that the system picks (tests use it).
    bool Create(uint16_t nPort) override;
    bool AllowBroadcast() override;
    void Close() override;

    int ReceiveFrom(void* pBuf, int nSize, uint32_t* pAddr, uint16_t* pPort) override;
    int SendTo(const void* pBuf, int nLen, uint32_t nAddr, uint16_t nPort) override;
    uint16_t LocalPort() const override { return m_nPort; }

    // Sends whatever is queued, in order.
    void FlushSends();

    // The socket's handle (-1 while closed), for tests that check options.
    int Handle() const { return m_fd; }

    // Receive buffer asked of the kernel for each endpoint.
    static constexpr int RECEIVE_BUFFER_BYTES = 4 << 20;
    // Datagrams read per wake-up before the event loop runs again, and sends
    // queued before they leave.
    static constexpr int BATCH = 64;

private:
    // BATCH datagrams with their senders or receivers, laid out as
    // recvmmsg and sendmmsg take them: the headers side by side.
    struct CSlots {
        CSlots();
        mmsghdr aHdr[BATCH];
        iovec aIov[BATCH];
        sockaddr_in aAddr[BATCH];
        uint8_t aData[BATCH][RECV_BUFFER_SIZE + 1];  // one more: an over-long datagram shows
    };

    void OnReadable();
    int ReceiveOne(void* pBuf, int nSize, uint32_t* pAddr, uint16_t* pPort);
    bool WaitWritable();

    CRelayEngine* m_pOwner = nullptr;
    CRelayBatch* m_pBatch = nullptr;
    int m_fd = -1;
    uint16_t m_nPort = 0;
    std::unique_ptr<QSocketNotifier> m_pNotifier;

    // Datagrams read by the last recvmmsg, m_nNext of m_nSlots handed out.
    std::unique_ptr<CSlots> m_pIn;
    int m_nSlots = 0;
    int m_nNext = 0;

    // Queued sends.
    std::unique_ptr<CSlots> m_pOut;
    int m_nQueued = 0;
};

// Nothing to start on these platforms.
class CQtSocketLayer : public ISocketLayer {
public:
    bool Startup() override { return true; }
};

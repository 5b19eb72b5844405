// CWinsockEndpoint: one relay endpoint over a Winsock datagram socket,
// bound without address reuse, with SO_BROADCAST, and readiness delivered
// through WSAAsyncSelect as window messages to a hidden window on the GUI
// thread.
//
// Each read notification reads every datagram waiting, up to BATCH, and
// then hands them to m_pOwner->OnSocketReceive(this) one at a time, in
// arrival order, as the Linux endpoint does (CDatagramHandout); a datagram
// the owner does not read is dropped. A datagram
// longer than the buffer makes its receive fail with WSAEMSGSIZE: it is
// handed on as RELAY_TOO_LONG, and the batch goes on.
//
// What it counts itself (AddStats): the receive buffer the system granted
// (SO_RCVBUF read after the open) and the answer copies made for each
// client interface. Windows does not tell how many datagrams it dropped
// before they were read, so that count stays 0 here; a failed send is the
// send's result, as every send leaves at once. The endpoint opens
// its CRelayBatch before it hands out a batch and closes it after, so that
// the window can hold its log lines and status text until the batch is
// over and show them in the batch's close step. The read event is off while
// a batch is read, so a backlog costs one notification per batch, never one
// per datagram, and the message queue does not grow with it.
//
// Sends leave at once, in the order they are made, open batch or not: the
// endpoint has no queue to flush. A send that finds the send buffer full
// waits for room, for at most SEND_WAIT_MS in one batch, so that a burst is
// not lost at once and a stuck network cannot stall the window.
//
// The client-facing endpoint (bound to SERVER_PORT) learns on which
// interfaces client requests come in (WSARecvMsg with IP_PKTINFO), and sends
// each limited broadcast out of every one of them, from the same socket and
// port, naming the interface with IP_UNICAST_IF for each copy: on a host
// with a leg on each subnet the broadcast would otherwise leave by the
// default route's interface only. Until a request has come in, or where the
// system cannot tell the interface, broadcasts leave as any other send. The
// server's leg, which the engine names, is never learnt (CServerLeg). An
// interface that is gone (a send by it fails and the system no longer knows
// its index) is forgotten until a request comes in by it again; one that is
// merely down keeps its place. The caller sees one send.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <mswsock.h>

#include <memory>

#include "relay/ClientInterfaces.h"
#include "relay/DatagramHandout.h"
#include "relay/OwnAddresses.h"
#include "relay/RelayBatch.h"
#include "relay/RelayConstants.h"
#include "relay/RelayStartup.h"

class CWinsockEndpoint : public IOpenableEndpoint, private IBatchMember {
public:
    CWinsockEndpoint();
    ~CWinsockEndpoint() override;
    CWinsockEndpoint(const CWinsockEndpoint&) = delete;
    CWinsockEndpoint& operator=(const CWinsockEndpoint&) = delete;

    void SetOwner(IDatagramOwner* pOwner) override { m_pOwner = pOwner; }
    // Optional: a batch of several endpoints may nest (an owner that pumps
    // messages), which the batch counts.
    void SetBatch(CRelayBatch* pBatch) override { m_batchLink.Set(pBatch); }

    bool Create(uint16_t nPort) override;
    bool AllowBroadcast() override;
    void Close() override;
    int ReceiveFrom(void* pBuf, int nSize, uint32_t* pAddr, uint16_t* pPort) override;
    int SendTo(const void* pBuf, int nLen, uint32_t nAddr, uint16_t nPort) override;
    uint16_t LocalPort() const override { return m_nPort; }
    void AddStats(ERelayEndpointIndex eIndex, CRelayStats* pStats) const override;
    uint32_t ArrivalInterface() const override { return m_nArrivalIf; }
    void SetServerLeg(uint32_t nIfIndex) override { m_clientInterfaces.SetServerLeg(nIfIndex); }

    SOCKET Handle() const { return m_hSocket; }
    // The interfaces learnt so far (tests look at them).
    const CClientInterfaces& ClientInterfaces() const { return m_clientInterfaces; }
    // Learn client interfaces even on another port (tests bind any port).
    void LearnClientInterfaces();
    // A read notification for this endpoint.
    void OnReceive();

    static constexpr int RECEIVE_BUFFER_BYTES = 4 << 20;
    // Datagrams read per notification before the message loop runs again.
    static constexpr int BATCH = 64;
    // How long the sends of one batch may wait, in all, for a full send
    // buffer to take their datagrams.
    static constexpr int SEND_WAIT_MS = 20;

private:
    // IBatchMember: sends have left already.
    void FlushSends() override {}
    void OnBatchGone() override { m_batchLink.OnBatchGone(); }

    // One batch of datagrams as they were read: length (or RELAY_TOO_LONG
    // for an over-long one), sender, the interface it
    // came in on (0: not known), bytes.
    struct CSlots {
        int anLen[BATCH];
        uint32_t anAddr[BATCH];
        uint16_t anPort[BATCH];
        uint32_t anIfIndex[BATCH];
        char aData[BATCH][RECV_BUFFER_SIZE];
    };

protected:
    // Reads one datagram; SOCKET_ERROR with WSAGetLastError() set when none
    // could be read. Virtual so that a test can put errors in its way that
    // Wine never reports (an ICMP error's WSAECONNRESET).
    virtual int ReadOne(char* pBuf, int nSize, uint32_t* pAddr, uint16_t* pPort,
                        uint32_t* pIfIndex);

private:
    int ReadBatch();
    // Whether a datagram waits to be read.
    bool MoreWaiting() const;
    int SendOne(const void* pBuf, int nLen, const sockaddr_in& sin);
    bool SetLeavingInterface(uint32_t nIfIndex);
    bool WaitWritable(int nMs);

    IDatagramOwner* m_pOwner = nullptr;
    CBatchLink m_batchLink{this};
    SOCKET m_hSocket = INVALID_SOCKET;
    uint16_t m_nPort = 0;
    int m_nReceiveBuffer = 0;  // granted, while open
    std::unique_ptr<CSlots> m_pIn;
    CDatagramHandout m_handout;  // of the datagrams in m_pIn

    bool m_bLearns = false;
    uint32_t m_nArrivalIf = 0;               // of the datagram last handed out; 0: not known
    LPFN_WSARECVMSG m_pfnRecvMsg = nullptr;  // set while the endpoint learns
    uint32_t m_nLeavingIf = 0;               // IP_UNICAST_IF as set; 0: the system's choice
    COwnAddresses m_ownAddresses;
    CClientInterfaces m_clientInterfaces{&m_ownAddresses};
};

// Winsock 2.2 for the process, and the hidden window that receives the
// endpoints' notifications.
class CWinsockLayer : public ISocketLayer {
public:
    bool Startup() override;
};

// Registers an endpoint with the hidden notification window; the endpoints
// must outlive their registration.
void RegisterEndpoint(CWinsockEndpoint* pEndpoint);
void UnregisterEndpoint(CWinsockEndpoint* pEndpoint);
HWND NotificationWindow();
inline constexpr UINT WM_SOCKET_NOTIFY = WM_APP + 1;

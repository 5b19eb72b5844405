// CRelaySocket is one relay endpoint: an IPv4 datagram socket bound to its
// port on all local addresses, with no address sharing (a port that another
// socket holds makes Create fail), broadcasts allowed by an explicit
// SO_BROADCAST, and a raised kernel receive buffer so that bursts are not
// lost before the relay sees them. Readiness comes from the event loop that
// the endpoint is given (loop/EventLoop.h): lanvoyd's own, or the window's
// Qt loop behind the same seam.
//
// Each wake-up reads up to BATCH datagrams with one recvmmsg and hands them
// to m_pOwner->OnSocketReceive(this) one at a time, in arrival order, with
// the endpoint's CRelayBatch open around them (CDatagramHandout); the
// notifier fires again while more wait. A datagram that the owner does not
// read is dropped, never left waiting. A datagram longer than the caller's
// buffer is dropped and reported as RELAY_TOO_LONG.
//
// What the endpoint counts itself (AddStats): the datagrams the kernel
// dropped on this socket before they were read (SO_RXQ_OVFL: the kernel's
// running count, stamped on each datagram as it is queued and read from the
// control data of the last datagram of each read, so it costs nothing per
// datagram; drops after the last datagram queued show with the next one),
// and the answer copies made for each client interface. A queued send that cannot leave when the
// queue is flushed is told to the owner (OnSendFailed); one sent at once reports its failure as its
// result.
//
// Sends leave at once, or, while the endpoint's CRelayBatch is open, are
// queued and leave in order with one sendmmsg when it closes, after its
// close step; a queue that must leave earlier runs the close step first too
// (the batch rule at SEND_QUEUE). Queued sends that follow one another to
// the same receiver by the same interface, all of one length, leave as one
// message that the kernel cuts into those datagrams (UDP_SEGMENT): the path
// through the stack is then taken once for the run, not once per datagram.
// A run that cannot leave so is sent datagram by datagram as before, and a
// kernel that refuses to cut is not asked again. A send that finds the
// kernel's send buffer full waits briefly for room rather than losing the
// datagram at once.
//
// The client-facing endpoint (the one bound to SERVER_PORT) learns, from the
// receiving interface of each request (IP_PKTINFO, read with the same
// recvmmsg), where clients are, and sends each limited broadcast out of every
// one of those interfaces (IP_PKTINFO with the interface index in each
// message's control data): on a host with more than one leg the default
// route's interface may hold no client at all. Each copy is the same
// datagram from the same port; the caller sees one send. Until a request has
// come in, and once every learnt interface has gone, broadcasts take the
// route as before. The server's leg, which the engine names, is never
// learnt (CServerLeg). An interface that went away (the send reports no such
// device) is forgotten; one that is down is kept, for it may come back.
//
// ReceiveOnlyFrom connect()s the socket to that sender (and disconnects it
// first, so that the kernel picks the source address for the new one): the
// kernel then gives that socket only the sender's datagrams, and the relay's
// own broadcasts, which the host loops back to every socket on the port, stay
// out. What the connection does not match still reaches the owner, so that a
// sender who answers from another address or port is counted rather than lost
// unseen: a second socket of the endpoint, unconnected, bound to the port on
// the connection's own source address only, takes every datagram addressed
// there that the connected one does not (the kernel prefers the connected
// socket for its peer's datagrams and gives an address-bound socket no
// broadcast), and its datagrams are handed out just as the first's. It lives
// only while the connection does. The two share the port for a moment while
// the second is bound (SO_REUSEPORT on both, which the kernel allows only
// within one user) and then no longer: the port stays closed to any further
// socket. A connected socket also reports an ICMP error of an earlier send on
// the next call: on a receive that is a failed receive, and a send that meets
// one (or any other failure) is made once more after the socket has been
// connected afresh, which also follows a change of the host's own address. A
// connect that fails leaves the socket unconnected, taking every sender. An
// endpoint on a port that the system picked (Create(0)) never connects:
// undoing a connection would hand that port back to the system.
#pragma once

#include <sys/socket.h>
#include <netinet/in.h>

#include <memory>

#include "loop/EventLoop.h"
#include "relay/ClientInterfaces.h"
#include "relay/DatagramHandout.h"
#include "relay/OwnAddresses.h"
#include "relay/RelayBatch.h"
#include "relay/RelayConstants.h"
#include "relay/RelayStartup.h"

class CRelaySocket : public IOpenableEndpoint, private IBatchMember {
public:
    // pLoop tells the endpoint when its sockets are readable; it must
    // outlive the endpoint.
    explicit CRelaySocket(IEventLoop* pLoop);
    ~CRelaySocket() override;
    CRelaySocket(const CRelaySocket&) = delete;
    CRelaySocket& operator=(const CRelaySocket&) = delete;

    void SetOwner(IDatagramOwner* pOwner) override { m_pOwner = pOwner; }
    // Optional; without a batch every send leaves at once.
    void SetBatch(CRelayBatch* pBatch) override { m_batchLink.Set(pBatch); }

    // nPort 0 binds a port that the system picks (tests use it).
    bool Create(uint16_t nPort) override;
    bool AllowBroadcast() override;
    void Close() override;
    int ReceiveBufferAsked() const override { return m_fd >= 0 ? RECEIVE_BUFFER_BYTES : 0; }
    int ReceiveBufferGranted() const override { return m_nReceiveBufferGranted; }
    void AddStats(ERelayEndpointIndex eIndex, CRelayStats* pStats) const override;
    // Datagrams the kernel dropped on this endpoint's sockets before they
    // were read, as far as the reads have seen.
    uint64_t KernelDrops() const { return m_nKernelDrops; }

    int ReceiveFrom(void* pBuf, int nSize, uint32_t* pAddr, uint16_t* pPort) override;
    int SendTo(const void* pBuf, int nLen, uint32_t nAddr, uint16_t nPort) override;
    uint16_t LocalPort() const override { return m_nPort; }
    void ReceiveOnlyFrom(uint32_t nAddr, uint16_t nPort) override;
    uint32_t ArrivalInterface() const override { return m_nArrivalIf; }
    void SetServerLeg(uint32_t nIfIndex) override { m_clientInterfaces.SetServerLeg(nIfIndex); }
    // Whether the socket is connect()ed to the sender asked for.
    bool IsConnected() const { return m_bConnected; }
    // The socket that takes what the connection does not match (-1 while
    // there is none), for tests.
    int OthersHandle() const { return m_fdOthers; }

    // Sends whatever is queued, in order.
    void FlushSends() override;

    // Makes this endpoint learn client interfaces and send broadcasts out of
    // them. Create does so by itself when it binds SERVER_PORT; tests that
    // bind another port call this, before Create or after.
    void LearnClientInterfaces();
    // The interfaces learnt so far.
    const CClientInterfaces& ClientInterfaces() const { return m_clientInterfaces; }

    // The socket's handle (-1 while closed), for tests that check options.
    int Handle() const { return m_fd; }
    // Whether queued sends are still joined into runs: false once the
    // kernel or a device refused a run.
    bool SendsInRuns() const { return m_bRuns; }

    // Receive buffer asked of the kernel for each endpoint.
    static constexpr int RECEIVE_BUFFER_BYTES = 4 << 20;
    // Datagrams read per wake-up before the event loop runs again.
    static constexpr int BATCH = 64;
    // Sends queued in an open batch before they leave.
    static constexpr int SEND_QUEUE = 64;
    // The batch rule: one batch of reads gives at most one batch of sends.
    // The engine relays each datagram it reads with at most one send, so
    // when the queue holds a whole read batch, a wake-up's sends leave
    // together in the one flush after the batch's close step, which writes
    // the log lines held back for them first ("log lines leave before the
    // sends"). A wake-up that sends more than that (a broadcast copied to
    // several client interfaces, requests that waited for a host name's
    // address leaving together) fills the queue early: it then leaves at
    // once, and the close step runs before it then too (SendQueuedNow).
    static_assert(BATCH <= SEND_QUEUE, "one wake-up's sends must fit the send queue");

private:
    // Each datagram's control data: the interface it came in on or is to
    // leave by, and the kernel's count of drops on the socket.
    static constexpr size_t CONTROL_BYTES =
        CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(uint32_t));
    // A run's control data: the length to cut at, and the interface.
    static constexpr size_t RUN_CONTROL_BYTES =
        CMSG_SPACE(sizeof(uint16_t)) + CMSG_SPACE(sizeof(in_pktinfo));
    // Runs of queued sends, each one message over consecutive slots.
    struct CRuns {
        mmsghdr aHdr[SEND_QUEUE];
        int aFirst[SEND_QUEUE];  // the run's first slot
        int aCount[SEND_QUEUE];
        alignas(cmsghdr) uint8_t aControl[SEND_QUEUE][RUN_CONTROL_BYTES];
    };
    // N datagrams with their senders or receivers, laid out as recvmmsg
    // and sendmmsg take them: the headers side by side.
    template <int N>
    struct CSlots {
        CSlots();
        mmsghdr aHdr[N];
        iovec aIov[N];
        sockaddr_in aAddr[N];
        uint8_t aData[N][RECV_BUFFER_SIZE + 1];  // one more: an over-long datagram shows
        alignas(cmsghdr) uint8_t aControl[N][CONTROL_BYTES];
        uint32_t aIfIndex[N];  // of a queued send: 0 for the route's choice
    };

    // The socket is readable: hands out what waits, one batch.
    void OnReadable();
    // The socket of the other senders is readable.
    void OnOthersReadable();
    // Reads one batch from fd and hands it out; pDropReading is that
    // socket's last kernel drop count.
    void ReadBatch(int fd, uint32_t* pDropReading);
    // Opens the socket of the other senders on the connection's source
    // address (keeping one that is there already), or closes it.
    void OpenOthers();
    void CloseOthers();
    int ReceiveOne(void* pBuf, int nSize, uint32_t* pAddr, uint16_t* pPort);
    bool WaitWritable();
    // Learns from a datagram just handed out, with its control data.
    void NoteInterface(const msghdr& hdr, uint32_t nSenderAddr, uint16_t nSenderPort);
    // Takes the kernel's drop count from a datagram's control data, read on
    // the socket whose last count *pReading holds.
    void NoteKernelDrops(const msghdr& hdr, uint32_t* pReading);
    // Sends queued slots [nFrom, nTo) one message each. *pWaited tells
    // whether this flush has had its one wait for room already.
    void SendQueued(int nFrom, int nTo, bool* pWaited);
    // Sends the queue in runs; false when there was nothing to join.
    bool SendQueuedInRuns(bool* pWaited);
    // Sends what is queued now, before the batch closes: through the
    // batch while it is open, so that its close step runs first.
    void SendQueuedNow();
    // Queues one datagram, to leave by nIfIndex (0: by the route).
    void Queue(const void* pBuf, int nLen, const sockaddr_in& addr, uint32_t nIfIndex);
    // Sends one datagram at once, to leave by nIfIndex (0: by the route).
    int SendNow(const void* pBuf, int nLen, const sockaddr_in& addr, uint32_t nIfIndex);
    // Connects the socket to m_nPeerAddr:m_nPeerPort, or disconnects it.
    void ApplyPeer();
    // A send failed with nError: true when it is worth one more try, on a
    // socket connected afresh.
    bool RetryAfter(int nError);
    // A send by nIfIndex failed with nError.
    void OnSendFailed(uint32_t nIfIndex, int nError);

    // IBatchMember
    void OnBatchGone() override { m_batchLink.OnBatchGone(); }

    IDatagramOwner* m_pOwner = nullptr;
    CBatchLink m_batchLink{this};
    int m_fd = -1;
    uint16_t m_nPort = 0;
    int m_nReceiveBufferGranted = 0;
    // The kernel's count for the open socket when last read (it wraps at
    // 32 bits), and the drops of every socket this endpoint had.
    uint32_t m_nDropReading = 0;
    uint64_t m_nKernelDrops = 0;
    // The socket of the other senders, while connected; its address (network
    // order) and the kernel's count for it when last read.
    int m_fdOthers = -1;
    uint32_t m_nOthersAddr = 0;
    uint32_t m_nOthersDropReading = 0;
    bool m_bLearns = false;
    uint32_t m_nArrivalIf = 0;  // of the datagram last handed out; 0: not known
    uint32_t m_nPeerAddr = 0;   // of ReceiveOnlyFrom; 0 takes any sender
    uint16_t m_nPeerPort = 0;
    bool m_bConnected = false;
    bool m_bPortGiven = false;     // bound to the port asked for, not the system's
    COwnAddresses m_ownAddresses;  // declared first: the set below uses it
    CClientInterfaces m_clientInterfaces;
    IEventLoop* m_pLoop;
    // Readiness of the open socket and of the other senders' socket: the
    // loop calls OnReadable / OnOthersReadable while datagrams wait.
    std::unique_ptr<IFdWatch> m_pWatch;
    std::unique_ptr<IFdWatch> m_pOthersWatch;

    // Datagrams read by the last recvmmsg, and their hand-out.
    std::unique_ptr<CSlots<BATCH>> m_pIn;
    CDatagramHandout m_handout;

    // Queued sends.
    std::unique_ptr<CSlots<SEND_QUEUE>> m_pOut;
    int m_nQueued = 0;
    std::unique_ptr<CRuns> m_pRuns;
    bool m_bRuns = true;  // the kernel takes UDP_SEGMENT, as far as is known
};

// Nothing to start on these platforms.
class CPosixSocketLayer : public ISocketLayer {
public:
    bool Startup() override { return true; }
};

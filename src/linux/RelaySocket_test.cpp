#include "linux/RelaySocket.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "linux/LoopbackPeer_test.h"
#include "loop/EpollLoop.h"
#include "settings/UnderEmulator_test.h"

namespace {

// The endpoints under test run on the test program's epoll loop.
CEpollLoop* Loop() {
    static CEpollLoop loop;
    return &loop;
}

// How long SpinUntil waits for its condition at most: long enough for a
// loaded machine, for a test that passes ends as soon as the condition holds.
constexpr int SPIN_BOUND_MS = 10000;

// Runs the event loop until fnDone holds or SPIN_BOUND_MS pass.
template <typename Fn>
bool SpinUntil(Fn fnDone) {
    return RunLoopUntil(Loop(), fnDone, SPIN_BOUND_MS);
}

int IntOption(const CRelaySocket& sock, int nOption) {
    int nValue = 0;
    socklen_t nLen = sizeof nValue;
    getsockopt(static_cast<int>(sock.Handle()), SOL_SOCKET, nOption, &nValue, &nLen);
    return nValue;
}

void SendFrom(CLoopbackPeer* pFrom, const std::string& strData, uint16_t nPort) {
    ASSERT_TRUE(pFrom->SendTo(strData, nPort)) << std::strerror(errno);
}

TEST(RelaySocketTest, OpensWithoutSharingTheAddressAndWithItsOptions) {
    CRelaySocket sock{Loop()};
    ASSERT_TRUE(sock.Create(0));
    const uint16_t nPort = sock.LocalPort();
    ASSERT_NE(nPort, 0);
    ASSERT_TRUE(sock.AllowBroadcast());
    EXPECT_EQ(IntOption(sock, SO_BROADCAST), 1);
    EXPECT_EQ(IntOption(sock, SO_REUSEADDR), 0);
    if (geteuid() == 0) {
        // The kernel reports twice what was set.
        EXPECT_GE(IntOption(sock, SO_RCVBUF), CRelaySocket::RECEIVE_BUFFER_BYTES);
    }

    // The port is taken: a second endpoint cannot open on it, nor can one on a
    // port that a plain socket holds.
    CRelaySocket second{Loop()};
    EXPECT_FALSE(second.Create(nPort));
    EXPECT_EQ(second.LocalPort(), 0);
    EXPECT_FALSE(second.AllowBroadcast());
    CLoopbackPeer holder;
    ASSERT_TRUE(holder.Bind(0, INADDR_ANY));
    EXPECT_FALSE(second.Create(holder.LocalPort()));

    // Closed, the port is free again.
    sock.Close();
    EXPECT_EQ(sock.LocalPort(), 0);
    EXPECT_TRUE(second.Create(nPort));
}

// Takes CAP_NET_ADMIN out of this thread's effective capabilities while it
// lives, as a user without it has them: SO_RCVBUFFORCE is then refused.
class CWithoutNetAdmin {
public:
    CWithoutNetAdmin() {
        if (syscall(SYS_capget, &m_hdr, m_aSaved) != 0) {
            return;
        }
        __user_cap_data_struct aNow[2] = {m_aSaved[0], m_aSaved[1]};
        aNow[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
        m_bChanged = syscall(SYS_capset, &m_hdr, aNow) == 0;
    }
    ~CWithoutNetAdmin() {
        if (m_bChanged) {
            syscall(SYS_capset, &m_hdr, m_aSaved);
        }
    }
    CWithoutNetAdmin(const CWithoutNetAdmin&) = delete;
    CWithoutNetAdmin& operator=(const CWithoutNetAdmin&) = delete;

private:
    __user_cap_header_struct m_hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_aSaved[2] = {};
    bool m_bChanged = false;
};

bool HasNetAdmin() {
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct aData[2] = {};
    return syscall(SYS_capget, &hdr, aData) == 0 &&
           (aData[CAP_NET_ADMIN / 32].effective & (1u << (CAP_NET_ADMIN % 32))) != 0;
}

TEST(RelaySocketTest, ReportsTheReceiveBufferTheKernelGranted) {
    int nCap = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> nCap;
    ASSERT_GT(nCap, 0);
    const int nAsked = CRelaySocket::RECEIVE_BUFFER_BYTES;
    {
        CRelaySocket sock{Loop()};
        EXPECT_EQ(sock.ReceiveBufferAsked(), 0);  // not open: nothing to report
        ASSERT_TRUE(sock.Create(0));
        EXPECT_EQ(sock.ReceiveBufferAsked(), nAsked);
        // CAP_NET_ADMIN goes past the cap; without it the cap holds.
        EXPECT_EQ(sock.ReceiveBufferGranted(), HasNetAdmin() ? nAsked : std::min(nAsked, nCap));
        sock.Close();
        EXPECT_EQ(sock.ReceiveBufferAsked(), 0);
        EXPECT_EQ(sock.ReceiveBufferGranted(), 0);
    }
    const CWithoutNetAdmin without;
    if (HasNetAdmin()) {
        GTEST_SKIP() << "cannot drop CAP_NET_ADMIN here";
    }
    CRelaySocket sock{Loop()};
    ASSERT_TRUE(sock.Create(0));
    EXPECT_EQ(sock.ReceiveBufferGranted(), std::min(nAsked, nCap)) << "net.core.rmem_max " << nCap;
}

TEST(RelaySocketTest, AnEndpointThatNeverOpenedCannotSend) {
    CRelaySocket sock{Loop()};
    const char aData[4] = {1, 2, 3, 4};
    EXPECT_EQ(sock.SendTo(aData, 4, 0x7F000001u, 9), RELAY_SOCKET_ERROR);
    EXPECT_EQ(sock.LocalPort(), 0);  // and did not bind itself on the way
}

// Reads one datagram each time it is handed one, and keeps what it read.
class CRecordingOwner : public IDatagramOwner {
public:
    void OnSocketReceive(IRelayEndpoint* pEndpoint) override {
        uint8_t aBuf[RECV_BUFFER_SIZE];
        uint32_t nAddr = 0;
        uint16_t nPort = 0;
        const int n = pEndpoint->ReceiveFrom(aBuf, sizeof aBuf, &nAddr, &nPort);
        m_aGot.push_back(
            n == RELAY_TOO_LONG ? std::string("<too long>")
            : n < 0             ? std::string("<error>")
                    : std::string(reinterpret_cast<const char*>(aBuf), static_cast<size_t>(n)));
    }
    void OnSendFailed(IRelayEndpoint*) override { ++m_nSendsFailed; }
    std::vector<std::string> m_aGot;
    int m_nSendsFailed = 0;
};

// Datagram i of a test: its number, then filler to a length that varies.
std::string Numbered(int i) {
    return std::to_string(i) + ':' + std::string(static_cast<size_t>(1 + i % 200), 'd');
}

TEST(RelaySocketTest, EveryQueuedDatagramReachesTheOwnerOnceInOrder) {
    CRecordingOwner owner;
    CRelaySocket sock{Loop()};
    sock.SetOwner(&owner);
    ASSERT_TRUE(sock.Create(0));

    // More than one batch, queued before the event loop runs; an over-long and
    // an empty datagram in between are handed on as what they are and stop
    // nothing.
    CLoopbackPeer sender;
    std::vector<std::string> aSent;
    for (int i = 0; i < 300; ++i) {
        if (i == 100) {
            SendFrom(&sender, std::string(600, 'L'), sock.LocalPort());
            aSent.push_back("<too long>");
            SendFrom(&sender, std::string(), sock.LocalPort());
            aSent.push_back(std::string());
        }
        SendFrom(&sender, Numbered(i), sock.LocalPort());
        aSent.push_back(Numbered(i));
    }
    EXPECT_TRUE(SpinUntil([&] { return owner.m_aGot.size() >= aSent.size(); }))
        << owner.m_aGot.size();
    RunLoopFor(Loop(), 50);
    EXPECT_EQ(owner.m_aGot, aSent);

    uint8_t aBuf[RECV_BUFFER_SIZE];
    uint32_t nAddr;
    uint16_t nPort;
    EXPECT_EQ(sock.ReceiveFrom(aBuf, sizeof aBuf, &nAddr, &nPort), RELAY_SOCKET_ERROR);
}

TEST(RelaySocketTest, ReceiveGivesSenderAndRejectsOverLongDatagrams) {
    CRelaySocket sock{Loop()};
    ASSERT_TRUE(sock.Create(0));
    CLoopbackPeer sender;
    ASSERT_TRUE(sender.Bind());
    // Loopback delivery is immediate: both are queued when the sends return.
    SendFrom(&sender, std::string(513, 'x'), sock.LocalPort());
    SendFrom(&sender, std::string(512, 'y'), sock.LocalPort());

    uint8_t aBuf[RECV_BUFFER_SIZE + 8];
    uint32_t nAddr = 0;
    uint16_t nPort = 0;
    EXPECT_EQ(sock.ReceiveFrom(aBuf, RECV_BUFFER_SIZE, &nAddr, &nPort), RELAY_TOO_LONG);
    ASSERT_EQ(sock.ReceiveFrom(aBuf, RECV_BUFFER_SIZE, &nAddr, &nPort), 512);
    EXPECT_EQ(aBuf[511], 'y');
    EXPECT_EQ(nAddr, 0x7F000001u);
    EXPECT_EQ(nPort, sender.LocalPort());
    EXPECT_EQ(sock.ReceiveFrom(aBuf, RECV_BUFFER_SIZE, &nAddr, &nPort), RELAY_SOCKET_ERROR);
}

// The kernel's drops on a full receive buffer are read back from the
// datagrams that did arrive, with no cost per datagram: a socket whose
// buffer is made small takes a burst while the event loop does not run.
TEST(RelaySocketTest, CountsWhatTheKernelDroppedOnAFullReceiveBuffer) {
    CRecordingOwner owner;
    CRelaySocket sock{Loop()};
    sock.SetOwner(&owner);
    ASSERT_TRUE(sock.Create(0));
    if (const char* pEmulator = TestEmulator();
        pEmulator != nullptr && IntOption(sock, SO_RXQ_OVFL) == 0) {
        GTEST_SKIP() << pEmulator << " refuses SO_RXQ_OVFL (ENOPROTOOPT): the kernel's drop count "
                     << "never reaches the endpoint there";
    }
    EXPECT_EQ(IntOption(sock, SO_RXQ_OVFL), 1);
    const int nSmall = 4096;  // the kernel makes it its minimum, a few datagrams
    ASSERT_EQ(setsockopt(sock.Handle(), SOL_SOCKET, SO_RCVBUF, &nSmall, sizeof nSmall), 0);
    CLoopbackPeer sender;
    const int nSent = 400;
    for (int i = 0; i < nSent; ++i) {
        SendFrom(&sender, Numbered(i), sock.LocalPort());
    }
    EXPECT_EQ(sock.KernelDrops(), 0u);  // nothing read yet
    ASSERT_TRUE(SpinUntil([&] {
        pollfd pfd{sock.Handle(), POLLIN, 0};
        return poll(&pfd, 1, 0) == 0 && !owner.m_aGot.empty();
    }));
    const uint64_t nRead = owner.m_aGot.size();
    ASSERT_LT(nRead, static_cast<uint64_t>(nSent));
    // The kernel stamps its count on each datagram it queues: the drops
    // after the last one queued show with the next that arrives.
    SendFrom(&sender, Numbered(1), sock.LocalPort());
    ASSERT_TRUE(SpinUntil([&] { return owner.m_aGot.size() == nRead + 1; }));
    EXPECT_EQ(sock.KernelDrops() + nRead, static_cast<uint64_t>(nSent));
    CRelayStats stats;
    sock.AddStats(RELAY_EP_SERVER, &stats);
    EXPECT_EQ(stats.aKernelDrops[RELAY_EP_SERVER], sock.KernelDrops());
    EXPECT_EQ(stats.aKernelDrops[RELAY_EP_CLIENT], 0u);

    // More datagrams, with room for them: the count does not move.
    for (int i = 0; i < 3; ++i) {
        SendFrom(&sender, Numbered(i), sock.LocalPort());
    }
    ASSERT_TRUE(SpinUntil([&] { return owner.m_aGot.size() == nRead + 4; }));
    EXPECT_EQ(sock.KernelDrops() + nRead, static_cast<uint64_t>(nSent));
}

// A send refused by the kernel: at once it is the send's result; queued in
// a batch it is told to the owner when the queue leaves.
TEST(RelaySocketTest, ARefusedSendIsReportedAtOnceOrToTheOwner) {
    CRecordingOwner owner;
    CRelayBatch batch;
    CRelaySocket sock{Loop()};
    sock.SetOwner(&owner);
    sock.SetBatch(&batch);
    ASSERT_TRUE(sock.Create(0));  // no SO_BROADCAST: a broadcast is refused
    const char aData[RELAY_RECORD_SIZE] = {'b'};
    EXPECT_EQ(sock.SendTo(aData, sizeof aData, RELAY_BROADCAST_ADDR, 9), RELAY_SOCKET_ERROR);
    EXPECT_EQ(owner.m_nSendsFailed, 0);
    batch.Open();
    EXPECT_EQ(sock.SendTo(aData, sizeof aData, RELAY_BROADCAST_ADDR, 9), RELAY_RECORD_SIZE);
    EXPECT_EQ(sock.SendTo(aData, sizeof aData, 0x7F000001u, 9), RELAY_RECORD_SIZE);
    batch.Close();
    EXPECT_EQ(owner.m_nSendsFailed, 1);
}

TEST(RelaySocketTest, WithoutAnOwnerDatagramsAreDrainedNotLeftWaiting) {
    CRelaySocket sock{Loop()};
    ASSERT_TRUE(sock.Create(0));
    CLoopbackPeer sender;
    for (int i = 0; i < 3 * CRelaySocket::BATCH; ++i) {
        SendFrom(&sender, std::string(10, 'n'), sock.LocalPort());
    }
    uint8_t aBuf[RECV_BUFFER_SIZE];
    uint32_t nAddr;
    uint16_t nPort;
    // The notifications run until nothing waits on the socket any more.
    EXPECT_TRUE(SpinUntil([&] {
        pollfd pfd{sock.Handle(), POLLIN, 0};
        return poll(&pfd, 1, 0) == 0;
    }));
    EXPECT_EQ(sock.ReceiveFrom(aBuf, sizeof aBuf, &nAddr, &nPort), RELAY_SOCKET_ERROR);
}

// Reads what waits on pPeer: the first byte of each datagram.
std::vector<int> Drain(CLoopbackPeer* pPeer) {
    std::vector<int> aFirst;
    for (const std::string& strData : pPeer->Drain()) {
        aFirst.push_back(strData.empty() ? -1 : static_cast<uint8_t>(strData[0]));
    }
    return aFirst;
}

// The close step stands for the front end writing the log lines it held:
// one for each send made so far. No datagram may leave before a close step
// that came after its send, whether the queue leaves at the close or early,
// when it is full.
TEST(RelaySocketTest, SendsInABatchLeaveInOrderWhenItClosesAfterItsCloseStep) {
    CRelayBatch batch;
    CRelaySocket sock{Loop()};
    sock.SetBatch(&batch);
    ASSERT_TRUE(sock.Create(0));
    CLoopbackPeer receiver;
    ASSERT_TRUE(receiver.Bind());
    std::vector<int> aSent, aGot;
    size_t nWritten = 0;  // lines written by the close steps so far
    int nSteps = 0;
    batch.SetCloseStep([&] {
        ++nSteps;
        const std::vector<int> aNew = Drain(&receiver);
        aGot.insert(aGot.end(), aNew.begin(), aNew.end());
        EXPECT_LE(aGot.size(), nWritten) << "a datagram left before its line";
        nWritten = aSent.size();
    });

    struct {
        int nSends;
        int nDepth;  // batches opened one inside the other
        int nSteps;  // close steps: one, and one before each early flush
    } aCases[] = {{1, 1, 1}, {10, 2, 1}, {3 * CRelaySocket::SEND_QUEUE + 5, 1, 4}};
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.nSends);
        aSent.clear();
        aGot.clear();
        nWritten = 0;
        nSteps = 0;
        for (int i = 0; i < c.nDepth; ++i) {
            batch.Open();
        }
        for (int i = 0; i < c.nSends; ++i) {
            const char ch = static_cast<char>(i % 251);
            ASSERT_EQ(sock.SendTo(&ch, 1, 0x7F000001u, receiver.LocalPort()), 1);
            aSent.push_back(i % 251);
        }
        if (c.nSends <= CRelaySocket::SEND_QUEUE) {
            // Loopback delivers at once: what is queued has not left.
            EXPECT_TRUE(Drain(&receiver).empty());
        }
        for (int i = 1; i < c.nDepth; ++i) {
            batch.Close();
            EXPECT_TRUE(Drain(&receiver).empty()) << "an inner batch sent";
        }
        batch.Close();
        EXPECT_EQ(nSteps, c.nSteps);
        const std::vector<int> aRest = Drain(&receiver);
        aGot.insert(aGot.end(), aRest.begin(), aRest.end());
        EXPECT_EQ(aGot, aSent);
    }

    // Outside a batch a send leaves at once; closing the endpoint sends what
    // it still holds.
    const char aData[2] = {7, 8};
    ASSERT_EQ(sock.SendTo(aData, 1, 0x7F000001u, receiver.LocalPort()), 1);
    EXPECT_EQ(Drain(&receiver), std::vector<int>{7});
    batch.Open();
    ASSERT_EQ(sock.SendTo(aData + 1, 1, 0x7F000001u, receiver.LocalPort()), 1);
    sock.Close();
    EXPECT_EQ(Drain(&receiver), std::vector<int>{8});
    batch.Close();
}

// Queued sends leave each as its own datagram, with its own length, in
// order, whether they follow one another to one receiver (joined into one
// message) or not; runs are broken by a change of receiver or of length.
TEST(RelaySocketTest, QueuedRunsArriveAsTheirDatagramsInOrder) {
    CRelayBatch batch;
    CRelaySocket sock{Loop()};
    sock.SetBatch(&batch);
    ASSERT_TRUE(sock.Create(0));
    CLoopbackPeer first, second;
    ASSERT_TRUE(first.Bind());
    ASSERT_TRUE(second.Bind());
    struct CSend {
        int nLen;
        bool bSecond;
    };
    std::vector<CSend> aSends;
    for (int i = 0; i < 40; ++i) {
        aSends.push_back({RELAY_RECORD_SIZE, false});  // one long run
    }
    for (int i = 0; i < 6; ++i) {
        aSends.push_back({RELAY_RECORD_SIZE, i % 2 == 1});  // receivers alternate
    }
    aSends.push_back({RELAY_RECORD_SIZE, true});
    aSends.push_back({RECV_BUFFER_SIZE, true});  // a longer one breaks the run
    aSends.push_back({0, true});                 // so does an empty one
    aSends.push_back({0, true});
    aSends.push_back({7, true});
    aSends.push_back({7, true});
    batch.Open();
    std::vector<std::string> aWant[2];
    for (size_t i = 0; i < aSends.size(); ++i) {
        const std::string strData(static_cast<size_t>(aSends[i].nLen),
                                  static_cast<char>('A' + i % 50));
        CLoopbackPeer& to = aSends[i].bSecond ? second : first;
        ASSERT_EQ(sock.SendTo(strData.data(), static_cast<int>(strData.size()), 0x7F000001u,
                              to.LocalPort()),
                  static_cast<int>(strData.size()));
        aWant[aSends[i].bSecond ? 1 : 0].push_back(strData);
    }
    batch.Close();
    int nWhich = 0;
    for (CLoopbackPeer* pTo : {&first, &second}) {
        EXPECT_EQ(pTo->Drain(), aWant[nWhich]) << nWhich;
        ++nWhich;
    }
    // The runs left as joined messages: had the kernel refused one, the
    // datagrams would have arrived all the same, one message each.
    EXPECT_TRUE(sock.SendsInRuns());
}

TEST(RelaySocketTest, AnEndpointThatOutlivesItsBatchSendsAtOnce) {
    CRelaySocket sock{Loop()};
    CLoopbackPeer receiver;
    ASSERT_TRUE(receiver.Bind());
    {
        CRelayBatch batch;
        sock.SetBatch(&batch);
        ASSERT_TRUE(sock.Create(0));
        batch.Open();
    }
    const char ch = 5;
    ASSERT_EQ(sock.SendTo(&ch, 1, 0x7F000001u, receiver.LocalPort()), 1);
    EXPECT_EQ(Drain(&receiver), std::vector<int>{5});
}

// Connected to one sender, the socket reads nothing else; an ICMP error
// that an earlier send left on the socket costs no later datagram, sent
// alone or in a batch; taking any sender again undoes it all.
TEST(RelaySocketTest, ReceivesOnlyFromTheSenderAskedForAndLosesNoSendToAnEarlierError) {
    CLoopbackPeer peer, other;
    ASSERT_TRUE(peer.Bind());
    ASSERT_TRUE(other.Bind());
    // A port given, as the relay's are: one the system picks never connects.
    CRelaySocket picked{Loop()};
    ASSERT_TRUE(picked.Create(0));
    picked.ReceiveOnlyFrom(0x7F000001u, peer.LocalPort());
    EXPECT_FALSE(picked.IsConnected());
    const uint16_t nFree = picked.LocalPort();
    picked.Close();

    CRelayBatch batch;
    CRelaySocket sock{Loop()};
    sock.SetBatch(&batch);
    sock.ReceiveOnlyFrom(0x7F000001u, peer.LocalPort());  // before it opens
    ASSERT_TRUE(sock.Create(nFree));
    EXPECT_TRUE(sock.IsConnected());
    SendFrom(&other, "o", sock.LocalPort());
    SendFrom(&peer, "p", sock.LocalPort());
    uint8_t aBuf[RECV_BUFFER_SIZE];
    uint32_t nAddr = 0;
    uint16_t nPort = 0;
    ASSERT_EQ(sock.ReceiveFrom(aBuf, sizeof aBuf, &nAddr, &nPort), 1);
    EXPECT_EQ(aBuf[0], 'p');
    EXPECT_EQ(nPort, peer.LocalPort());
    EXPECT_EQ(sock.ReceiveFrom(aBuf, sizeof aBuf, &nAddr, &nPort), RELAY_SOCKET_ERROR);

    // A peer whose port nobody holds: each send earns a port unreachable,
    // which the socket reports on its next call.
    uint16_t nGone = 0;
    {
        CLoopbackPeer gone;
        ASSERT_TRUE(gone.Bind());
        nGone = gone.LocalPort();
    }
    sock.ReceiveOnlyFrom(0x7F000001u, nGone);
    EXPECT_TRUE(sock.IsConnected());
    for (const bool bBatched : {false, true}) {
        SCOPED_TRACE(bBatched);
        const char chLost = 'l';
        const char chKept = bBatched ? 'b' : 'a';
        ASSERT_EQ(sock.SendTo(&chLost, 1, 0x7F000001u, nGone), 1);  // refused
        CLoopbackPeer back;
        ASSERT_TRUE(back.Bind(nGone));
        if (bBatched) {
            batch.Open();
        }
        ASSERT_EQ(sock.SendTo(&chKept, 1, 0x7F000001u, nGone), 1);
        if (bBatched) {
            batch.Close();
        }
        EXPECT_EQ(Drain(&back), std::vector<int>{chKept});
    }

    sock.ReceiveOnlyFrom(0, 0);
    EXPECT_FALSE(sock.IsConnected());
    SendFrom(&other, "o", sock.LocalPort());
    ASSERT_EQ(sock.ReceiveFrom(aBuf, sizeof aBuf, &nAddr, &nPort), 1);
    EXPECT_EQ(nPort, other.LocalPort());
}

// Whether a datagram waits on fd.
bool Waiting(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    return poll(&pfd, 1, 0) == 1;
}

// Whether a socket of this user may bind nPort on address nAddr (host
// order), asking to share it or not.
bool MayBind(uint32_t nAddr, uint16_t nPort, int nShare) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int nOn = 1;
    if (nShare != 0) {
        setsockopt(fd, SOL_SOCKET, nShare, &nOn, sizeof nOn);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(nAddr);
    const bool bBound = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return bBound;
}

// While connected, what the connection does not match still reaches the
// owner, by the second socket: the peer's datagrams go to the connected one
// (the kernel prefers it), everyone else's to the second, each read once.
// The port stays closed to any other socket however it asks, and the second
// socket goes with the connection.
TEST(RelaySocketTest, WhileConnectedOtherSendersStillReachTheOwnerOnce) {
    CLoopbackPeer peer, other;
    ASSERT_TRUE(peer.Bind());
    ASSERT_TRUE(other.Bind());
    uint16_t nPort = 0;
    {
        CRelaySocket picked{Loop()};
        ASSERT_TRUE(picked.Create(0));
        nPort = picked.LocalPort();
    }
    CRecordingOwner owner;
    CRelaySocket sock{Loop()};
    sock.SetOwner(&owner);
    ASSERT_TRUE(sock.Create(nPort));
    EXPECT_EQ(sock.OthersHandle(), -1);  // unconnected: one socket takes all
    sock.ReceiveOnlyFrom(0x7F000001u, peer.LocalPort());
    ASSERT_TRUE(sock.IsConnected());
    ASSERT_GE(sock.OthersHandle(), 0);

    for (const uint32_t nAddr : {0u, 0x7F000001u}) {
        for (const int nShare : {0, SO_REUSEADDR, SO_REUSEPORT}) {
            EXPECT_FALSE(MayBind(nAddr, nPort, nShare)) << nAddr << " " << nShare;
        }
    }

    SendFrom(&peer, "p", nPort);
    ASSERT_TRUE(SpinUntil([&] { return Waiting(sock.Handle()); }));
    EXPECT_FALSE(Waiting(sock.OthersHandle()));
    SendFrom(&other, "o", nPort);
    ASSERT_TRUE(SpinUntil([&] { return !owner.m_aGot.empty(); }));
    EXPECT_TRUE(SpinUntil([&] { return owner.m_aGot.size() >= 2; }));
    for (int i = 0; i < 3; ++i) {
        SendFrom(&other, std::to_string(i), nPort);
    }
    EXPECT_TRUE(SpinUntil([&] { return owner.m_aGot.size() >= 5; }));
    RunLoopFor(Loop(), 50);
    std::vector<std::string> aGot = owner.m_aGot;
    std::sort(aGot.begin(), aGot.end());
    EXPECT_EQ(aGot, (std::vector<std::string>{"0", "1", "2", "o", "p"}));

    // A reconnection to the same peer keeps the second socket working.
    sock.ReceiveOnlyFrom(0x7F000001u, peer.LocalPort());
    ASSERT_GE(sock.OthersHandle(), 0);
    SendFrom(&other, "again", nPort);
    EXPECT_TRUE(SpinUntil([&] { return owner.m_aGot.size() >= 6; }));
    EXPECT_EQ(owner.m_aGot.back(), "again");

    sock.ReceiveOnlyFrom(0, 0);
    EXPECT_EQ(sock.OthersHandle(), -1);
    EXPECT_FALSE(MayBind(0x7F000001u, nPort, SO_REUSEPORT));
    SendFrom(&other, "any", nPort);
    EXPECT_TRUE(SpinUntil([&] { return owner.m_aGot.size() >= 7; }));
    RunLoopFor(Loop(), 50);
    EXPECT_EQ(owner.m_aGot.size(), 7u);
    sock.Close();
    EXPECT_EQ(sock.OthersHandle(), -1);
    EXPECT_TRUE(MayBind(0, nPort, 0));
}

}  // namespace

// The Winsock endpoint on loopback, under Wine or on Windows: batches of
// waiting datagrams, the notifications a backlog costs, and sends in order.
#include "win32/WinsockEndpoint.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t LOOPBACK = 0x7F000001;

// Records every datagram it is handed, whether the endpoint's batch was open
// then, and every batch that closed.
class CRecorder : public IDatagramOwner {
public:
    explicit CRecorder(const CRelayBatch* pBatch) : m_pBatch(pBatch) {}
    void OnSocketReceive(IRelayEndpoint* pEndpoint) override {
        char aBuf[RECV_BUFFER_SIZE];
        uint32_t nAddr = 0;
        uint16_t nPort = 0;
        const int n = pEndpoint->ReceiveFrom(aBuf, sizeof aBuf, &nAddr, &nPort);
        m_vGot.push_back(n == RELAY_TOO_LONG ? std::string("<too long>")
                         : n < 0             ? std::string("<error>")
                                             : std::string(aBuf, static_cast<size_t>(n)));
        m_vInBatch.push_back(m_pBatch->IsOpen());
    }
    void OnBatchClose() { ++m_nBatches; }

    const CRelayBatch* m_pBatch;
    std::vector<std::string> m_vGot;
    std::vector<bool> m_vInBatch;
    int m_nBatches = 0;
};

// A plain blocking socket on loopback, bound to a port the system picks.
class CPlainSocket {
public:
    CPlainSocket() {
        m_h = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(LOOPBACK);
        bind(m_h, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
        int nLen = sizeof sin;
        getsockname(m_h, reinterpret_cast<sockaddr*>(&sin), &nLen);
        m_nPort = ntohs(sin.sin_port);
        const int nBytes = 8 << 20;
        setsockopt(m_h, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&nBytes),
                   sizeof nBytes);
    }
    ~CPlainSocket() { closesocket(m_h); }
    void SendTo(const std::string& str, uint16_t nPort) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(LOOPBACK);
        sin.sin_port = htons(nPort);
        sendto(m_h, str.data(), static_cast<int>(str.size()), 0, reinterpret_cast<sockaddr*>(&sin),
               sizeof sin);
    }
    // What arrived, until nothing came for nQuietMs.
    std::vector<std::string> ReceiveAll(int nQuietMs = 300) {
        std::vector<std::string> v;
        for (;;) {
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(m_h, &fds);
            timeval tv{0, nQuietMs * 1000};
            if (select(0, &fds, nullptr, nullptr, &tv) != 1) {
                return v;
            }
            char aBuf[2048];
            const int n = recv(m_h, aBuf, sizeof aBuf, 0);
            if (n < 0) {
                return v;
            }
            v.emplace_back(aBuf, static_cast<size_t>(n));
        }
    }
    uint16_t Port() const { return m_nPort; }

private:
    SOCKET m_h = INVALID_SOCKET;
    uint16_t m_nPort = 0;
};

std::string Numbered(int i, size_t nSize = 122) {
    std::string str = "DGRAM" + std::to_string(i);
    str.resize(nSize, '.');
    return str;
}

class WinsockEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_layer.Startup());
        m_pPeer = std::make_unique<CPlainSocket>();  // Winsock runs from here on
        m_batch.SetCloseStep([this] { m_recorder.OnBatchClose(); });
        m_endpoint.SetOwner(&m_recorder);
        m_endpoint.SetBatch(&m_batch);
        ASSERT_TRUE(m_endpoint.Create(0));
    }

    // Handles the thread's messages until nWant datagrams were handed out
    // (or 10 s passed), then until none came for 200 ms; counts the
    // endpoints' notifications handled on the way.
    int Pump(size_t nWant) {
        int nNotifications = 0;
        const ULONGLONG nEnd = GetTickCount64() + 10000;
        ULONGLONG nQuietSince = GetTickCount64();
        size_t nSeen = 0;
        while (GetTickCount64() < nEnd) {
            MSG msg;
            if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_SOCKET_NOTIFY) {
                    if (WSAGETSELECTEVENT(msg.lParam) == FD_READ) {
                        ++nNotifications;
                    } else {
                        ++m_nOtherNotifications;
                    }
                }
                DispatchMessageW(&msg);
                continue;
            }
            if (m_recorder.m_vGot.size() != nSeen) {
                nSeen = m_recorder.m_vGot.size();
                nQuietSince = GetTickCount64();
            }
            if (nSeen >= nWant && GetTickCount64() - nQuietSince > 200) {
                break;
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
        return nNotifications;
    }

    CWinsockLayer m_layer;
    CRelayBatch m_batch;
    CRecorder m_recorder{&m_batch};
    CWinsockEndpoint m_endpoint;
    std::unique_ptr<CPlainSocket> m_pPeer;
    // Notifications of other events than FD_READ that Pump saw.
    int m_nOtherNotifications = 0;
};

// An endpoint whose first receives fail as an ICMP error's report does on
// Windows (Wine never reports one).
class CResettingEndpoint : public CWinsockEndpoint {
public:
    int m_nResetsLeft = 0;

protected:
    int ReadOne(char* pBuf, int nSize, uint32_t* pAddr, uint16_t* pPort,
                uint32_t* pIfIndex) override {
        if (m_nResetsLeft > 0) {
            --m_nResetsLeft;
            WSASetLastError(WSAECONNRESET);
            return SOCKET_ERROR;
        }
        return CWinsockEndpoint::ReadOne(pBuf, nSize, pAddr, pPort, pIfIndex);
    }
};

// A loopback port that was free a moment ago.
uint16_t FreePort() {
    CPlainSocket probe;
    return probe.Port();
}

TEST_F(WinsockEndpointTest, BacklogIsReadInBatchesInOrderWithFewNotifications) {
    constexpr int COUNT = 300;
    std::vector<std::string> vSent;
    for (int i = 0; i < COUNT; ++i) {
        vSent.push_back(Numbered(i));
        m_pPeer->SendTo(vSent.back(), m_endpoint.LocalPort());
    }
    const int nNotifications = Pump(COUNT);
    EXPECT_EQ(m_recorder.m_vGot, vSent);
    // Five batches of at most 64, each with its one read notification; a
    // few more may find nothing left (a datagram that came while one was
    // queued).
    EXPECT_LE(m_recorder.m_nBatches, 2 * ((COUNT + 63) / 64));
    EXPECT_LE(nNotifications, 2 * ((COUNT + 63) / 64) + 2);
    for (bool bInBatch : m_recorder.m_vInBatch) {
        ASSERT_TRUE(bInBatch);
    }
}

// Whether more waits is asked after each datagram read, and on Linux, so
// under Wine, a datagram socket's FIONREAD is the size of the next datagram
// only: an empty one between the first and the rest must not leave the rest
// waiting for the next arrival.
TEST_F(WinsockEndpointTest, EmptyDatagramAmongTheWaitingHoldsNothingBack) {
    m_pPeer->SendTo(Numbered(1), m_endpoint.LocalPort());
    m_pPeer->SendTo(std::string(), m_endpoint.LocalPort());
    m_pPeer->SendTo(Numbered(2), m_endpoint.LocalPort());
    Pump(3);
    EXPECT_EQ(m_recorder.m_vGot, (std::vector<std::string>{Numbered(1), "", Numbered(2)}));
}

TEST_F(WinsockEndpointTest, OverlongDatagramReadsAsTooLongAndTheBatchGoesOn) {
    m_pPeer->SendTo(Numbered(1), m_endpoint.LocalPort());
    m_pPeer->SendTo(Numbered(2, 600), m_endpoint.LocalPort());
    m_pPeer->SendTo(Numbered(3, 512), m_endpoint.LocalPort());
    m_pPeer->SendTo(std::string(), m_endpoint.LocalPort());
    Pump(4);
    EXPECT_EQ(m_recorder.m_vGot,
              (std::vector<std::string>{Numbered(1), "<too long>", Numbered(3, 512), ""}));
    // The receive buffer the system granted is in the endpoint's figures.
    CRelayStats stats;
    m_endpoint.AddStats(RELAY_EP_SERVER, &stats);
    EXPECT_GT(stats.aReceiveBufferBytes[RELAY_EP_SERVER], 0u);
    EXPECT_EQ(stats.aKernelDrops[RELAY_EP_SERVER], 0u);  // Windows does not tell
}

TEST_F(WinsockEndpointTest, DatagramsArrivingWhileIdleAreEachReadAtOnce) {
    for (int i = 0; i < 5; ++i) {
        m_pPeer->SendTo(Numbered(i), m_endpoint.LocalPort());
        Pump(static_cast<size_t>(i + 1));
        ASSERT_EQ(m_recorder.m_vGot.size(), static_cast<size_t>(i + 1));
    }
}

// Loopback takes every datagram at once, so the wait for a full send buffer
// is not reached here; what this shows is a burst leaving whole and in
// order through the smallest send buffer the system grants.
TEST_F(WinsockEndpointTest, SendsLeaveInOrderThroughASmallSendBuffer) {
    const int nBytes = 1;
    setsockopt(m_endpoint.Handle(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&nBytes),
               sizeof nBytes);
    constexpr int COUNT = 250;  // within the receiver's buffer, however slow its reader
    std::vector<std::string> vSent, vGot;
    // Read while the burst is sent, so that the receiver's own buffer,
    // capped by the system, does not lose any of it.
    std::thread reader([&] { vGot = m_pPeer->ReceiveAll(1000); });
    int nFailed = 0;
    for (int i = 0; i < COUNT; ++i) {
        vSent.push_back(Numbered(i));
        if (m_endpoint.SendTo(vSent.back().data(), 122, LOOPBACK, m_pPeer->Port()) != 122) {
            ++nFailed;
        }
    }
    reader.join();
    EXPECT_EQ(nFailed, 0);
    EXPECT_EQ(vGot, vSent);
}

TEST_F(WinsockEndpointTest, OnlyReadEventsAreAskedFor) {
    for (int i = 0; i < 3; ++i) {
        m_pPeer->SendTo(Numbered(i), m_endpoint.LocalPort());
        Pump(static_cast<size_t>(i + 1));
    }
    ASSERT_EQ(m_recorder.m_vGot.size(), 3U);
    // Each batch turns the events on again; a write event then would be one
    // more message per batch that leads nowhere.
    EXPECT_EQ(m_nOtherNotifications, 0);
}

TEST_F(WinsockEndpointTest, IcmpErrorReportsNeverStopTheReading) {
    CResettingEndpoint endpoint;
    endpoint.SetOwner(&m_recorder);
    endpoint.SetBatch(&m_batch);
    ASSERT_TRUE(endpoint.Create(0));
    for (const int nResets : {1, 5, 64}) {
        m_recorder.m_vGot.clear();
        endpoint.m_nResetsLeft = nResets;
        m_pPeer->SendTo(Numbered(nResets), endpoint.LocalPort());
        m_pPeer->SendTo(Numbered(nResets + 1), endpoint.LocalPort());
        Pump(2);
        EXPECT_EQ(m_recorder.m_vGot,
                  (std::vector<std::string>{Numbered(nResets), Numbered(nResets + 1)}))
            << nResets << " resets before the datagrams";
    }
}

// Sends to a port where nobody listens bring ICMP port unreachables back
// to the host; datagrams from that port, once something listens there, must
// still be read. (Under Wine a connected socket that is told of such an
// error is never watched again; the endpoint never connects.)
TEST_F(WinsockEndpointTest, IcmpErrorsForEarlierSendsLeaveTheSocketReading) {
    CRecorder recorder(&m_batch);
    CWinsockEndpoint endpoint;
    endpoint.SetOwner(&recorder);
    endpoint.SetBatch(&m_batch);
    ASSERT_TRUE(endpoint.Create(FreePort()));
    const uint16_t nPeerPort = FreePort();
    endpoint.ReceiveOnlyFrom(LOOPBACK, nPeerPort);  // the engine's ask for the server
    for (int i = 0; i < 3; ++i) {
        endpoint.SendTo(Numbered(i).data(), 122, LOOPBACK, nPeerPort);
        Sleep(50);
    }
    const auto pump = [&](size_t nWant) {
        const ULONGLONG nEnd = GetTickCount64() + 3000;
        while (GetTickCount64() < nEnd && recorder.m_vGot.size() < nWant) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageW(&msg);
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    };
    pump(0);
    // The peer listens now, at the port the errors came for.
    SOCKET hPeer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(LOOPBACK);
    sin.sin_port = htons(nPeerPort);
    ASSERT_EQ(bind(hPeer, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    sin.sin_port = htons(endpoint.LocalPort());
    for (int i = 10; i < 12; ++i) {
        const std::string str = Numbered(i);
        sendto(hPeer, str.data(), 122, 0, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    }
    pump(2);
    closesocket(hPeer);
    std::vector<std::string> vGood;
    for (const std::string& str : recorder.m_vGot) {
        if (str != "<error>") {
            vGood.push_back(str);
        }
    }
    EXPECT_EQ(vGood, (std::vector<std::string>{Numbered(10), Numbered(11)}));
}

TEST_F(WinsockEndpointTest, ClosedEndpointNeitherReadsNorSends) {
    m_pPeer->SendTo(Numbered(1), m_endpoint.LocalPort());
    m_endpoint.Close();
    Pump(0);
    EXPECT_TRUE(m_recorder.m_vGot.empty());
    EXPECT_EQ(m_endpoint.SendTo("x", 1, LOOPBACK, m_pPeer->Port()), RELAY_SOCKET_ERROR);
    EXPECT_EQ(m_endpoint.LocalPort(), 0);
}

}  // namespace

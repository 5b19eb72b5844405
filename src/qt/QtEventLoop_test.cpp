// CQtEventLoop keeps the promises of the event-loop seam on Qt's loop
// (readiness level-triggered, a watch or timer destroyed by a callback never
// runs again, timers never early, posted calls on the loop's thread and
// dropped with the loop), and the window's way of running the Linux
// endpoint, CRelaySocket on it, gets its datagrams as on lanvoyd's loop
// (where the endpoint's own behaviour is tested: linux/RelaySocket_test.cpp).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QUdpSocket>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "linux/RelaySocket.h"
#include "qt/QtEventLoop.h"

namespace {

// Runs Qt's loop until fnDone holds or 10 s pass; whether it holds.
template <typename Fn>
bool ProcessUntil(Fn fnDone) {
    QElapsedTimer timer;
    timer.start();
    while (!fnDone() && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return fnDone();
}

// A connected pair of datagram sockets: writing to one makes the other
// readable.
class CSocketPair {
public:
    CSocketPair() { socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_afd); }
    ~CSocketPair() {
        close(m_afd[0]);
        close(m_afd[1]);
    }
    CSocketPair(const CSocketPair&) = delete;
    CSocketPair& operator=(const CSocketPair&) = delete;
    int Reader() const { return m_afd[0]; }
    void Send() const { ASSERT_EQ(send(m_afd[1], "x", 1, 0), 1); }
    void Drain() const {
        char c;
        while (recv(m_afd[0], &c, 1, 0) > 0) {
        }
    }

private:
    int m_afd[2] = {-1, -1};
};

TEST(QtEventLoopTest, ReadinessIsLevelTriggeredAndADisabledWatchIsQuiet) {
    CQtEventLoop loop;
    CSocketPair pair;
    int nCalls = 0;
    auto pWatch = loop.WatchFd(pair.Reader(), EFdEvent::READABLE, [&] { ++nCalls; });
    pair.Send();
    ASSERT_TRUE(ProcessUntil([&] { return nCalls >= 2; }));  // still unread: ready again
    pWatch->SetEnabled(false);
    EXPECT_FALSE(pWatch->IsEnabled());
    const int nBefore = nCalls;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(nCalls, nBefore);
    pair.Drain();
    pWatch->SetEnabled(true);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(nCalls, nBefore);
}

// The endpoint closes a socket, and its watch, from inside the handling of
// another one's datagrams, or of the same one's.
TEST(QtEventLoopTest, AWatchDestroyedByACallbackNeverRunsAgain) {
    CQtEventLoop loop;
    CSocketPair a;
    CSocketPair b;
    a.Send();
    b.Send();
    std::unique_ptr<IFdWatch> pA;
    std::unique_ptr<IFdWatch> pB;
    int nCalls = 0;
    pA = loop.WatchFd(a.Reader(), EFdEvent::READABLE, [&] {
        ++nCalls;
        a.Drain();
        pB.reset();
    });
    pB = loop.WatchFd(b.Reader(), EFdEvent::READABLE, [&] {
        ++nCalls;
        b.Drain();
        pA.reset();
    });
    ASSERT_TRUE(ProcessUntil([&] { return nCalls >= 1; }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(nCalls, 1);  // whichever ran first removed the other, ready as it was

    // Its own, from inside its callback, with its socket still ready.
    std::unique_ptr<IFdWatch> pSelf;
    int nSelf = 0;
    CSocketPair c;
    c.Send();
    pSelf = loop.WatchFd(c.Reader(), EFdEvent::READABLE, [&] {
        ++nSelf;
        pSelf.reset();
    });
    ASSERT_TRUE(ProcessUntil([&] { return nSelf >= 1; }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(nSelf, 1);
}

TEST(QtEventLoopTest, TimersNeverFireEarlyAndMayGoInTheirOwnCallback) {
    CQtEventLoop loop;
    int64_t nFiredAt = 0;
    std::unique_ptr<ILoopTimer> pTimer = loop.CreateTimer([&] {
        nFiredAt = loop.NowMs();
        pTimer.reset();
    });
    pTimer->SetSingleShot(true);
    const int64_t nStart = loop.NowMs();
    pTimer->Start(30);
    EXPECT_TRUE(pTimer->IsActive());
    EXPECT_EQ(pTimer->IntervalMs(), 30);
    ASSERT_TRUE(ProcessUntil([&] { return nFiredAt != 0; }));
    EXPECT_GE(nFiredAt - nStart, 30);
    EXPECT_EQ(pTimer, nullptr);

    // Repeating, stopped from its own callback at the third time.
    int nTimes = 0;
    std::unique_ptr<ILoopTimer> pEvery = loop.CreateTimer([&] {
        if (++nTimes == 3) {
            pEvery->Stop();
        }
    });
    pEvery->Start(5);
    ASSERT_TRUE(ProcessUntil([&] { return !pEvery->IsActive(); }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(nTimes, 3);
}

// The resolver's wake-up: posted from its worker thread, run on the loop's.
TEST(QtEventLoopTest, APostRunsOnTheLoopsThreadAndGoesWithTheLoop) {
    auto pLoop = std::make_unique<CQtEventLoop>();
    std::atomic<bool> bRan{false};
    std::thread::id ranOn;
    std::thread worker([&] {
        pLoop->Post([&] {
            ranOn = std::this_thread::get_id();
            bRan = true;
        });
    });
    worker.join();
    EXPECT_TRUE(ProcessUntil([&] { return bRan.load(); }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    bool bDropped = true;
    pLoop->Post([&] { bDropped = false; });
    pLoop.reset();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(bDropped);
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
            n < 0 ? std::string("<error>")
                  : std::string(reinterpret_cast<const char*>(aBuf), static_cast<size_t>(n)));
    }
    void OnSendFailed(IRelayEndpoint*) override {}
    std::vector<std::string> m_aGot;
};

// More than a read batch, queued before Qt's loop runs: the notifier must
// fire again while datagrams wait, and each reaches the owner once, in
// order.
TEST(QtEventLoopTest, AnEndpointOnItHandsOutEveryDatagramOnceInOrder) {
    CQtEventLoop loop;
    CRecordingOwner owner;
    CRelaySocket sock{&loop};
    sock.SetOwner(&owner);
    ASSERT_TRUE(sock.Create(0));
    QUdpSocket sender;
    std::vector<std::string> aSent;
    for (int i = 0; i < 3 * CRelaySocket::BATCH + 1; ++i) {
        const std::string strData = std::to_string(i) + std::string(1 + i % 50, 'q');
        ASSERT_EQ(sender.writeDatagram(strData.data(), static_cast<qint64>(strData.size()),
                                       QHostAddress::LocalHost, sock.LocalPort()),
                  static_cast<qint64>(strData.size()));
        aSent.push_back(strData);
    }
    EXPECT_TRUE(ProcessUntil([&] { return owner.m_aGot.size() >= aSent.size(); }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(owner.m_aGot, aSent);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

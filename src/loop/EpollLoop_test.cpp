#include "loop/EpollLoop.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// A connected pair of datagram sockets: writing to one makes the other
// readable.
class CSocketPair {
public:
    CSocketPair() { socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_afd); }
    ~CSocketPair() {
        close(m_afd[0]);
        close(m_afd[1]);
    }
    int Reader() const { return m_afd[0]; }
    int Writer() const { return m_afd[1]; }
    void Send() const { ASSERT_EQ(send(m_afd[1], "x", 1, 0), 1); }
    void Drain() const {
        char c;
        while (recv(m_afd[0], &c, 1, 0) > 0) {
        }
    }

private:
    int m_afd[2] = {-1, -1};
};

// Timers on a clock the test moves: what fired, at which time.
class ManualLoopTest : public ::testing::Test {
protected:
    CManualClock m_clock;
    CEpollLoop m_loop{&m_clock};
    int64_t m_nStartMs = m_loop.NowMs();
    std::vector<std::string> m_vFired;

    std::unique_ptr<ILoopTimer> Timer(const std::string& strName, bool bSingleShot) {
        auto pTimer = m_loop.CreateTimer([this, strName] {
            m_vFired.push_back(strName + "@" + std::to_string(m_loop.NowMs() - m_nStartMs));
        });
        pTimer->SetSingleShot(bSingleShot);
        return pTimer;
    }
};

TEST_F(ManualLoopTest, TimersFireAtTheirTimesInOrder) {
    auto pEvery = Timer("every300", false);
    auto pOnce = Timer("once500", true);
    auto pNever = Timer("stopped", true);
    pEvery->Start(300);
    pOnce->Start(500);
    pNever->Start(100);
    pNever->Stop();
    m_loop.AdvanceManualClock(&m_clock, 1000);
    EXPECT_EQ(m_vFired, (std::vector<std::string>{"every300@300", "once500@500", "every300@600",
                                                  "every300@900"}));
    EXPECT_TRUE(pEvery->IsActive());
    EXPECT_FALSE(pOnce->IsActive());
}

TEST_F(ManualLoopTest, ATimerNeverFiresEarlyAndRestartingPutsItOff) {
    auto pOnce = Timer("once", true);
    pOnce->Start(1000);
    m_loop.AdvanceManualClock(&m_clock, 999);
    EXPECT_TRUE(m_vFired.empty());
    pOnce->Start(1000);  // now due at 1999
    m_loop.AdvanceManualClock(&m_clock, 999);
    EXPECT_TRUE(m_vFired.empty());
    m_loop.AdvanceManualClock(&m_clock, 1);
    EXPECT_EQ(m_vFired, std::vector<std::string>{"once@1999"});
}

TEST_F(ManualLoopTest, ARepeatingTimerThatFellBehindSkipsWhatItMissed) {
    auto pEvery = Timer("every100", false);
    pEvery->Start(100);
    m_clock.AdvanceNs(450'000'000);  // a long callback elsewhere
    m_loop.RunOnce(0);
    m_loop.AdvanceManualClock(&m_clock, 100);
    EXPECT_EQ(m_vFired, (std::vector<std::string>{"every100@450", "every100@550"}));
}

TEST_F(ManualLoopTest, ATimerDestroyedByAnEarlierCallbackOfThePassNeverFires) {
    std::unique_ptr<ILoopTimer> pSecond;
    auto pFirst = m_loop.CreateTimer([&] {
        m_vFired.push_back("first");
        pSecond.reset();
    });
    pSecond = Timer("second", true);
    pFirst->SetSingleShot(true);
    pFirst->Start(10);
    pSecond->Start(10);
    m_clock.AdvanceNs(20'000'000);
    m_loop.RunOnce(0);
    EXPECT_EQ(m_vFired, std::vector<std::string>{"first"});
}

TEST_F(ManualLoopTest, ATimerMayDestroyItselfInItsCallback) {
    std::unique_ptr<ILoopTimer> pTimer;
    int nFired = 0;
    pTimer = m_loop.CreateTimer([&] {
        ++nFired;
        pTimer.reset();
    });
    pTimer->Start(5);
    m_loop.AdvanceManualClock(&m_clock, 100);
    EXPECT_EQ(nFired, 1);
}

TEST(EpollLoopTest, ReadinessIsLevelTriggeredAndADisabledWatchIsQuiet) {
    CEpollLoop loop;
    CSocketPair pair;
    int nCalls = 0;
    auto pWatch = loop.WatchFd(pair.Reader(), EFdEvent::READABLE, [&] { ++nCalls; });
    loop.RunOnce(0);
    EXPECT_EQ(nCalls, 0);
    pair.Send();
    loop.RunOnce(1000);
    loop.RunOnce(0);  // still unread: ready again
    EXPECT_EQ(nCalls, 2);
    pWatch->SetEnabled(false);
    loop.RunOnce(0);
    EXPECT_EQ(nCalls, 2);
    pWatch->SetEnabled(true);
    pair.Drain();
    loop.RunOnce(0);
    EXPECT_EQ(nCalls, 2);
}

TEST(EpollLoopTest, ReadAndWriteWatchesOnOneDescriptorAreApart) {
    CEpollLoop loop;
    CSocketPair pair;
    int nRead = 0;
    int nWrite = 0;
    auto pRead = loop.WatchFd(pair.Writer(), EFdEvent::READABLE, [&] { ++nRead; });
    auto pWrite = loop.WatchFd(pair.Writer(), EFdEvent::WRITABLE, [&] { ++nWrite; });
    loop.RunOnce(0);
    EXPECT_EQ(nRead, 0);
    EXPECT_EQ(nWrite, 1);
    pWrite.reset();
    loop.RunOnce(0);
    EXPECT_EQ(nWrite, 1);
    ASSERT_EQ(send(pair.Reader(), "y", 1, 0), 1);
    loop.RunOnce(0);
    EXPECT_EQ(nRead, 1);
}

TEST(EpollLoopTest, AWatchDestroyedByAnotherCallbackOfThePassNeverRuns) {
    CEpollLoop loop;
    CSocketPair a;
    CSocketPair b;
    a.Send();
    b.Send();
    std::unique_ptr<IFdWatch> pA;
    std::unique_ptr<IFdWatch> pB;
    int nCalls = 0;
    pA = loop.WatchFd(a.Reader(), EFdEvent::READABLE, [&] {
        ++nCalls;
        pB.reset();
    });
    pB = loop.WatchFd(b.Reader(), EFdEvent::READABLE, [&] {
        ++nCalls;
        pA.reset();
    });
    loop.RunOnce(1000);
    EXPECT_EQ(nCalls, 1);  // whichever ran first removed the other
}

TEST(EpollLoopTest, APostFromAnotherThreadWakesAWaitingLoop) {
    CEpollLoop loop;
    std::atomic<bool> bRan{false};
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop.Post([&] {
            bRan = true;
            loop.Quit();
        });
    });
    auto pGuard = loop.CreateTimer([&] { loop.Quit(); });  // never hang the test
    pGuard->Start(10000);
    loop.Run();
    worker.join();
    EXPECT_TRUE(bRan);
    EXPECT_TRUE(pGuard->IsActive());
}

TEST(EpollLoopTest, TheSteadyClockTimerWaitsItsTime) {
    CEpollLoop loop;
    auto pTimer = loop.CreateTimer([&] { loop.Quit(); });
    pTimer->SetSingleShot(true);
    const int64_t nStart = loop.NowMs();
    pTimer->Start(30);
    loop.Run();
    EXPECT_GE(loop.NowMs() - nStart, 30);
}

}  // namespace

#include "daemon/ServiceNotifier.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "loop/EpollLoop.h"

namespace {

// A notify socket as the service manager holds it, and an event loop whose
// clock the test moves: a second of the notifier's time passes at once.
class ServiceNotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        char aDir[] = "/tmp/lanvoy-notify-XXXXXX";
        ASSERT_NE(mkdtemp(aDir), nullptr);
        m_strDir = aDir;
        m_strPath = m_strDir + "/notify";
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(m_fd, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        m_strPath.copy(sa.sun_path, sizeof sa.sun_path - 1);
        ASSERT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        setenv("NOTIFY_SOCKET", m_strPath.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("NOTIFY_SOCKET");
        unsetenv("WATCHDOG_USEC");
        close(m_fd);
        unlink(m_strPath.c_str());
        rmdir(m_strDir.c_str());
    }
    // What was sent and not yet read.
    std::vector<std::string> Received() {
        std::vector<std::string> vGot;
        char aBuf[4096];
        ssize_t n;
        while ((n = recv(m_fd, aBuf, sizeof aBuf, 0)) > 0) {
            vGot.emplace_back(aBuf, static_cast<size_t>(n));
        }
        return vGot;
    }
    // The messages that arrive while nMs pass on the loop's clock, read as
    // they come (every 10 ms of it), so that the socket's queue never fills.
    std::vector<std::string> Spin(int nMs) {
        std::vector<std::string> vGot = Received();
        for (int nDone = 0; nDone < nMs; nDone += 10) {
            m_loop.AdvanceManualClock(&m_clock, std::min(10, nMs - nDone));
            for (std::string& str : Received()) {
                vGot.push_back(std::move(str));
            }
        }
        return vGot;
    }
    // The messages that arrive until fnDone says that they are complete, or
    // for nMaxMs of the loop's time at most.
    template <typename Fn>
    std::vector<std::string> SpinUntil(Fn fnDone, int nMaxMs = 10000) {
        std::vector<std::string> vGot;
        const int64_t nStart = m_loop.NowMs();
        while (!fnDone(vGot) && m_loop.NowMs() - nStart < nMaxMs) {
            for (std::string& str : Spin(10)) {
                vGot.push_back(std::move(str));
            }
        }
        return vGot;
    }
    static std::vector<std::string> Without(std::vector<std::string> v, const std::string& str) {
        std::erase(v, str);
        return v;
    }

    std::string m_strDir;
    std::string m_strPath;
    int m_fd = -1;
    CManualClock m_clock;
    CEpollLoop m_loop{&m_clock};
};

TEST_F(ServiceNotifierTest, StatusIsToldAtMostOnceASecondAndOnlyTheLatest) {
    setenv("WATCHDOG_USEC", "200000", 1);
    CServiceNotifier notifier(&m_loop);
    EXPECT_TRUE(notifier.IsActive());
    EXPECT_EQ(notifier.WatchdogIntervalMs(), 100);
    notifier.SetStatus("before ready");
    EXPECT_EQ(Spin(50), std::vector<std::string>{});

    const int64_t nReadyAt = m_loop.NowMs();
    notifier.Ready("s0");
    EXPECT_EQ(Without(Spin(50), "WATCHDOG=1"), std::vector<std::string>{"READY=1\nSTATUS=s0"});
    notifier.SetStatus("s1");
    notifier.SetStatus("s2");
    notifier.SetStatus("s3");
    // Only the latest text, and not before a second has passed since READY:
    // what comes until the first text and for a second after it.
    std::vector<std::string> vGot = Without(SpinUntil([](const std::vector<std::string>& v) {
                                                return !Without(v, "WATCHDOG=1").empty();
                                            }),
                                            "WATCHDOG=1");
    const int64_t nStatusAt = m_loop.NowMs() - nReadyAt;
    for (const std::string& str : Without(Spin(1000), "WATCHDOG=1")) {
        vGot.push_back(str);
    }
    EXPECT_EQ(vGot, std::vector<std::string>{"STATUS=s3"});
    EXPECT_GE(nStatusAt, CServiceNotifier::STATUS_INTERVAL_MS);

    // The watchdog pings every 100 ms from the event loop: five of them in
    // half a second of the loop's time, never more.
    const std::vector<std::string> vPings = Spin(500);
    EXPECT_EQ(vPings, std::vector<std::string>(5, "WATCHDOG=1"));
    notifier.SetStatus("s3");  // unchanged: nothing to tell
    EXPECT_EQ(Without(Spin(1200), "WATCHDOG=1"), std::vector<std::string>{});
    notifier.Stopping();
    EXPECT_EQ(Spin(50), std::vector<std::string>{"STOPPING=1\nSTATUS=s3"});
    notifier.SetStatus("s4");
    EXPECT_EQ(Spin(1200), std::vector<std::string>{});
}

// The relay's form: told only that its counts changed, the notifier reads
// the text when a message carries it, once per message.
TEST_F(ServiceNotifierTest, ASourceIsReadOnlyForTheMessagesThatCarryIt) {
    CServiceNotifier notifier(&m_loop);
    int nCount = 0;
    int nReads = 0;
    notifier.SetStatusSource([&] {
        ++nReads;
        return "n" + std::to_string(nCount);
    });
    const int64_t nReadyAt = m_loop.NowMs();
    notifier.Ready("n0");
    EXPECT_EQ(Spin(50), std::vector<std::string>{"READY=1\nSTATUS=n0"});
    for (nCount = 1; nCount <= 1000; ++nCount) {
        notifier.StatusChanged();
    }
    --nCount;
    EXPECT_EQ(nReads, 0);  // within the second after READY: nothing sent yet
    EXPECT_EQ(SpinUntil([](const std::vector<std::string>& v) { return !v.empty(); }),
              std::vector<std::string>{"STATUS=n1000"});
    EXPECT_EQ(m_loop.NowMs() - nReadyAt, CServiceNotifier::STATUS_INTERVAL_MS);
    EXPECT_EQ(nReads, 1);
    EXPECT_EQ(Spin(1000), std::vector<std::string>{});
    nCount = 1001;
    notifier.StatusChanged();  // over a second since the last: sent at once
    EXPECT_EQ(Spin(50), std::vector<std::string>{"STATUS=n1001"});
    nCount = 1002;
    notifier.StatusChanged();
    notifier.Stopping();  // the latest counts, even within the second
    EXPECT_EQ(Spin(50), std::vector<std::string>{"STOPPING=1\nSTATUS=n1002"});
    EXPECT_EQ(nReads, 3);
}

TEST_F(ServiceNotifierTest, WithoutANotifySocketNothingRuns) {
    unsetenv("NOTIFY_SOCKET");
    setenv("WATCHDOG_USEC", "200000", 1);
    CServiceNotifier notifier(&m_loop);
    EXPECT_FALSE(notifier.IsActive());
    EXPECT_EQ(notifier.WatchdogIntervalMs(), 0);
    notifier.Ready("s0");
    notifier.SetStatus("s1");
    EXPECT_EQ(Spin(300), std::vector<std::string>{});
}

}  // namespace

namespace {

// WATCHDOG=1 goes only while the liveness check says the loop serves; the
// other messages are not held back by it.
TEST_F(ServiceNotifierTest, WatchdogWaitsForTheLivenessCheck) {
    setenv("WATCHDOG_USEC", "100000", 1);
    CServiceNotifier notifier(&m_loop);
    bool bServing = true;
    int nChecks = 0;
    notifier.SetLivenessCheck([&] {
        ++nChecks;
        return bServing;
    });
    notifier.Ready("s0");
    const auto count = [](const std::vector<std::string>& v) {
        return std::count(v.begin(), v.end(), std::string("WATCHDOG=1"));
    };
    EXPECT_GE(count(Spin(400)), 3);
    bServing = false;
    const int nChecksBefore = nChecks;
    notifier.SetStatus("s1");
    std::vector<std::string> vGot = Spin(1200);
    EXPECT_EQ(count(vGot), 0);
    EXPECT_EQ(Without(vGot, "WATCHDOG=1"), std::vector<std::string>{"STATUS=s1"});
    EXPECT_GE(nChecks - nChecksBefore, 5);  // asked at every tick
    bServing = true;
    EXPECT_GE(count(Spin(400)), 3);
}

}  // namespace

#include "daemon/NotifySocket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>

namespace {

// A service manager's end: a datagram socket bound to a path or to an
// abstract name, and NOTIFY_SOCKET set as the manager would set it.
class NotifySocketTest : public ::testing::Test {
protected:
    void TearDown() override {
        unsetenv("NOTIFY_SOCKET");
        unsetenv("WATCHDOG_USEC");
        unsetenv("WATCHDOG_PID");
        if (m_fd >= 0) {
            close(m_fd);
        }
        if (!m_strPath.empty()) {
            unlink(m_strPath.c_str());
            rmdir(m_strDir.c_str());
        }
    }
    void BindPath() {
        char aDir[] = "/tmp/lanvoy-notify-XXXXXX";
        ASSERT_NE(mkdtemp(aDir), nullptr);
        m_strDir = aDir;
        m_strPath = m_strDir + "/notify";
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        m_strPath.copy(sa.sun_path, sizeof sa.sun_path - 1);
        Bind(sa, sizeof sa);
        setenv("NOTIFY_SOCKET", m_strPath.c_str(), 1);
    }
    void BindAbstract() {
        const std::string strName = "lanvoy-notify-test-" + std::to_string(getpid());
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        strName.copy(sa.sun_path + 1, sizeof sa.sun_path - 2);
        Bind(sa, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + strName.size()));
        setenv("NOTIFY_SOCKET", ("@" + strName).c_str(), 1);
    }
    void Bind(const sockaddr_un& sa, socklen_t nLen) {
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(m_fd, 0);
        ASSERT_EQ(bind(m_fd, reinterpret_cast<const sockaddr*>(&sa), nLen), 0);
    }
    // The next datagram that arrived, or "" when none did.
    std::string Received() {
        char aBuf[4096];
        const ssize_t n = recv(m_fd, aBuf, sizeof aBuf, 0);
        return n > 0 ? std::string(aBuf, static_cast<size_t>(n)) : std::string();
    }

    std::string m_strDir;
    std::string m_strPath;
    int m_fd = -1;
};

TEST_F(NotifySocketTest, OneDatagramReachesASocketByPath) {
    BindPath();
    EXPECT_TRUE(HasNotifySocket());
    EXPECT_TRUE(SendServiceNotification("READY=1\nSTATUS=客户包: 0 , 服务包: 0"));
    EXPECT_EQ(Received(), "READY=1\nSTATUS=客户包: 0 , 服务包: 0");
    EXPECT_EQ(Received(), "");
}

TEST_F(NotifySocketTest, AnAtNamesTheAbstractNamespace) {
    BindAbstract();
    EXPECT_TRUE(SendServiceNotification("WATCHDOG=1"));
    EXPECT_EQ(Received(), "WATCHDOG=1");
}

// A manager that stopped reading: the queue fills, and then a send fails at
// once instead of stopping the caller.
TEST_F(NotifySocketTest, AFullQueueNeverHoldsTheSenderUp) {
    BindPath();
    int nSent = 0;
    while (nSent < 100000 && SendServiceNotification("STATUS=" + std::string(1000, 'x'))) {
        ++nSent;
    }
    EXPECT_GT(nSent, 0);
    EXPECT_LT(nSent, 100000);
    EXPECT_FALSE(SendServiceNotification("WATCHDOG=1"));
}

TEST_F(NotifySocketTest, NamesNoSocketCanHaveSendNothing) {
    struct Case {
        const char* pszName;
        const char* pszSocket;  // null: unset
    };
    const std::string strLong = "/" + std::string(sizeof(sockaddr_un::sun_path), 'x');
    const Case aCases[] = {
        {"unset", nullptr},
        {"empty", ""},
        {"relative", "run/notify"},
        {"only an at", "@"},
        {"too long for a path", strLong.c_str()},
        {"nobody there", "/nonexistent-lanvoy-dir/notify"},
    };
    for (const Case& c : aCases) {
        if (c.pszSocket == nullptr) {
            unsetenv("NOTIFY_SOCKET");
        } else {
            setenv("NOTIFY_SOCKET", c.pszSocket, 1);
        }
        EXPECT_FALSE(SendServiceNotification("READY=1")) << c.pszName;
    }
}

TEST_F(NotifySocketTest, WatchdogIntervalIsThisProcesssOnly) {
    struct Case {
        const char* pszName;
        const char* pszUsec;  // null: unset
        std::string strPid;   // "": unset
        uint64_t nExpected;
    };
    const std::string strSelf = std::to_string(getpid());
    const Case aCases[] = {
        {"unset", nullptr, "", 0},
        {"for this process", "30000000", strSelf, 30000000},
        {"no pid named", "8000000", "", 8000000},
        {"for another process", "30000000", std::to_string(getpid() + 1), 0},
        {"pid not a number", "30000000", "12x", 0},
        {"not a number", "30s", "", 0},
        {"negative", "-5", "", 0},
        {"too large", "99999999999999999999999", "", 0},
    };
    for (const Case& c : aCases) {
        if (c.pszUsec == nullptr) {
            unsetenv("WATCHDOG_USEC");
        } else {
            setenv("WATCHDOG_USEC", c.pszUsec, 1);
        }
        if (c.strPid.empty()) {
            unsetenv("WATCHDOG_PID");
        } else {
            setenv("WATCHDOG_PID", c.strPid.c_str(), 1);
        }
        EXPECT_EQ(ServiceWatchdogUsec(), c.nExpected) << c.pszName;
    }
}

}  // namespace

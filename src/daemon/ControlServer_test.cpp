// The control channel's server on a real Unix socket in a directory of the
// test's own, driven a pass at a time on a manual clock: who may do what,
// the bounds, and that a stalled reader holds up nothing else.
#include "daemon/ControlServer.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "loop/EpollLoop.h"
#include "settings/TempDir_test.h"

namespace {

constexpr gid_t TEST_READ_GROUP = 4242;

TEST(ControlPeerTest, PermissionTable) {
    const uid_t nOwner = 1000;
    struct {
        CControlPeer peer;
        std::optional<gid_t> readGroup;
        EControlRole eWant;
    } const aCases[] = {
        {{0, 0, {}}, std::nullopt, EControlRole::CHANGE},                    // root
        {{1000, 1000, {}}, TEST_READ_GROUP, EControlRole::CHANGE},           // the relay's own user
        {{1001, TEST_READ_GROUP, {}}, TEST_READ_GROUP, EControlRole::READ},  // primary group
        {{1001, 100, {27, TEST_READ_GROUP}}, TEST_READ_GROUP, EControlRole::READ},
        {{1001, 100, {27, 1000}}, TEST_READ_GROUP, EControlRole::DENIED},
        // Without the group, only root and the owner.
        {{1001, TEST_READ_GROUP, {TEST_READ_GROUP}}, std::nullopt, EControlRole::DENIED},
        {{65534, 65534, {}}, TEST_READ_GROUP, EControlRole::DENIED},
    };
    for (const auto& c : aCases) {
        EXPECT_EQ(JudgeControlPeer(c.peer, nOwner, c.readGroup), c.eWant) << c.peer.nUid;
    }
}

class ControlServerTest : public CTempDirTest {
protected:
    void SetUp() override {
        CTempDirTest::SetUp();
        chmod(m_dir.c_str(), 0755);
        m_strPath = (m_dir / "control").string();
        m_server.SetReadGroup(TEST_READ_GROUP);
    }
    void TearDown() override {
        for (int fd : m_vFds) {
            close(fd);
        }
        m_server.Stop();
        CTempDirTest::TearDown();
    }

    void Start(const CControlLimits& limits = {}) {
        m_server.SetLimits(limits);
        std::string strError;
        ASSERT_TRUE(m_server.Start(m_strPath, &strError)) << strError;
    }

    int Connect() {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, m_strPath.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
            << std::strerror(errno);
        m_vFds.push_back(fd);
        return fd;
    }

    void Send(int fd, const std::string& strBytes) {
        ASSERT_EQ(send(fd, strBytes.data(), strBytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(strBytes.size()));
    }

    // Runs the loop until the client has a whole line (or its end); empty
    // at the end of the stream.
    std::string Line(int fd) {
        std::string& strBuf = m_mapPending[fd];
        for (int i = 0; i < 2000; ++i) {
            const size_t nEnd = strBuf.find('\n');
            if (nEnd != std::string::npos) {
                std::string strLine = strBuf.substr(0, nEnd);
                strBuf.erase(0, nEnd + 1);
                return strLine;
            }
            m_loop.RunOnce(0);
            char aBuf[65536];
            const ssize_t n = recv(fd, aBuf, sizeof aBuf, MSG_DONTWAIT);
            if (n == 0) {
                return "";
            }
            if (n > 0) {
                strBuf.append(aBuf, static_cast<size_t>(n));
            } else {
                pollfd pfd{fd, POLLIN, 0};
                poll(&pfd, 1, 1);
            }
        }
        ADD_FAILURE() << "no line";
        return "";
    }

    // The lines of one reply, its last ("ok" or "error ...") included.
    std::vector<std::string> Reply(int fd) {
        std::vector<std::string> v;
        for (;;) {
            v.push_back(Line(fd));
            if (v.back().empty() || v.back() == "ok" || v.back().rfind("error", 0) == 0) {
                return v;
            }
        }
    }

    CManualClock m_clock;
    CEpollLoop m_loop{&m_clock};
    CMemoryLogList m_list;
    CControlLogTap m_tap{&m_list};
    std::vector<std::string> m_vAsked;
    CControlServer m_server{&m_loop, &m_tap,
                            [] {
                                CControlStatus status;
                                status.strServerText = "198.19.0.20";
                                status.strServerAddress = "198.19.0.20";
                                status.strSettings = "/etc/lanvoy.ini";
                                status.vCounts = {"lanvoy_requests_relayed_total 3"};
                                return status;
                            },
                            [this](const std::string& strIP, std::string* pRefusal) {
                                m_vAsked.push_back(strIP);
                                if (strIP == "bad") {
                                    *pRefusal = "IP 地址无效,请重输!";
                                    return false;
                                }
                                m_tap.AppendLine("[t] applied " + strIP);
                                return true;
                            }};
    std::string m_strPath;
    std::vector<int> m_vFds;
    std::map<int, std::string> m_mapPending;
};

TEST_F(ControlServerTest, OwnerReadsStatusFollowsAndSetsTheServer) {
    Start();
    struct stat st {};
    ASSERT_EQ(lstat(m_strPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    for (int i = 0; i < 5; ++i) {
        m_tap.AppendLine("[t] line " + std::to_string(i));
    }
    const int fd = Connect();
    EXPECT_EQ(Line(fd), "lanvoy-control 1 change");
    Send(fd, "status 2\n");
    EXPECT_EQ(Reply(fd),
              (std::vector<std::string>{"server-text 198.19.0.20", "server-address 198.19.0.20",
                                        "settings /etc/lanvoy.ini", "uptime 0", "status-text",
                                        "count lanvoy_requests_relayed_total 3", "log [t] line 3",
                                        "log [t] line 4", "ok"}));
    Send(fd, "follow\n");
    EXPECT_EQ(Line(fd), "ok");
    m_tap.AppendLine("[t] new\nline");
    EXPECT_EQ(Line(fd), "live [t] new line");
    // The change's own log lines come in the reply, and to the follower.
    Send(fd, "set-server 198.19.0.30\n");
    EXPECT_EQ(Reply(fd), (std::vector<std::string>{"live [t] applied 198.19.0.30",
                                                   "log [t] applied 198.19.0.30", "ok"}));
    Send(fd, "set-server bad\nbogus\nstatus 999\n");
    EXPECT_EQ(Line(fd), "error invalid-address IP 地址无效,请重输!");
    EXPECT_EQ(Line(fd), "error unknown-request");
    EXPECT_EQ(Line(fd), "error bad-argument");
    EXPECT_EQ(m_vAsked, (std::vector<std::string>{"198.19.0.30", "bad"}));
}

// A child that takes the given credentials, connects, asks to set the
// server and writes what it heard into a pipe.
std::string AsPeer(const std::string& strPath, uid_t nUid, gid_t nGid,
                   const std::vector<gid_t>& vGroups, CEpollLoop* pLoop) {
    int aPipe[2];
    if (pipe(aPipe) != 0) {
        return "pipe";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(aPipe[0]);
        std::string strHeard;
        if (setgroups(vGroups.size(), vGroups.data()) != 0 || setgid(nGid) != 0 ||
            setuid(nUid) != 0) {
            strHeard = "setuid";
        } else {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strcpy(addr.sun_path, strPath.c_str());
            if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                strHeard = std::string("connect: ") + std::strerror(errno);
            } else {
                const char szAsk[] = "set-server 198.19.0.40\n";
                send(fd, szAsk, sizeof szAsk - 1, MSG_NOSIGNAL);
                char aBuf[512];
                ssize_t n;
                while ((n = recv(fd, aBuf, sizeof aBuf, 0)) > 0) {
                    strHeard.append(aBuf, static_cast<size_t>(n));
                    if (strHeard.find("error") != std::string::npos ||
                        strHeard.find("ok\n") != std::string::npos) {
                        break;
                    }
                }
            }
        }
        [[maybe_unused]] ssize_t nw = write(aPipe[1], strHeard.data(), strHeard.size());
        _exit(0);
    }
    close(aPipe[1]);
    std::string strHeard;
    for (int i = 0; i < 5000; ++i) {
        pLoop->RunOnce(1);
        pollfd pfd{aPipe[0], POLLIN, 0};
        if (poll(&pfd, 1, 0) > 0) {
            char aBuf[512];
            const ssize_t n = read(aPipe[0], aBuf, sizeof aBuf);
            if (n <= 0) {
                break;
            }
            strHeard.append(aBuf, static_cast<size_t>(n));
        }
    }
    close(aPipe[0]);
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    return strHeard;
}

TEST_F(ControlServerTest, MembersReadOthersAreRefusedAndOnlyOwnerOrRootChanges) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to take another user's credentials";
    }
    Start();
    // The file's mode keeps a non-member out before the relay hears of it.
    EXPECT_EQ(AsPeer(m_strPath, 65534, 65534, {}, &m_loop).rfind("connect: Permission denied", 0),
              0u);
    // With the mode opened up, the relay's own judgement is what remains.
    ASSERT_EQ(chmod(m_strPath.c_str(), 0666), 0);
    struct {
        gid_t nGid;
        std::vector<gid_t> vGroups;
        std::string strWant;
    } const aCases[] = {
        {65534, {TEST_READ_GROUP}, "lanvoy-control 1 read\nerror denied\n"},
        {TEST_READ_GROUP, {}, "lanvoy-control 1 read\nerror denied\n"},
        {65534, {}, "lanvoy-control 1 denied\n"},
        {65534, {100, 27}, "lanvoy-control 1 denied\n"},
    };
    for (const auto& c : aCases) {
        EXPECT_EQ(AsPeer(m_strPath, 65534, c.nGid, c.vGroups, &m_loop), c.strWant) << c.nGid;
    }
    EXPECT_TRUE(m_vAsked.empty());
}

TEST_F(ControlServerTest, ClientLimitAndOverLongLine) {
    CControlLimits limits;
    limits.nMaxClients = 3;
    Start(limits);
    std::vector<int> vFds;
    for (int i = 0; i < 3; ++i) {
        vFds.push_back(Connect());
        EXPECT_EQ(Line(vFds.back()), "lanvoy-control 1 change");
    }
    const int fdExtra = Connect();
    EXPECT_EQ(Line(fdExtra), "lanvoy-control 1 change");
    EXPECT_EQ(Line(fdExtra), "error busy");
    EXPECT_EQ(Line(fdExtra), "");
    EXPECT_EQ(m_server.ClientCount(), 3);

    // A request past the limit ends that connection alone.
    Send(vFds[0], std::string(CONTROL_REQUEST_LIMIT + 10, 'a'));
    EXPECT_EQ(Line(vFds[0]), "error too-long");
    EXPECT_EQ(Line(vFds[0]), "");
    Send(vFds[1], "status 0\n");
    EXPECT_EQ(Reply(vFds[1]).back(), "ok");
    // Its place is free again.
    const int fdNext = Connect();
    EXPECT_EQ(Line(fdNext), "lanvoy-control 1 change");
    Send(fdNext, "follow\n");
    EXPECT_EQ(Line(fdNext), "ok");
}

TEST_F(ControlServerTest, StalledFollowerSkipsLinesAndHoldsUpNobody) {
    CControlLimits limits;
    limits.nQueueBytes = 8192;
    limits.nStallMs = 5000;
    limits.nIdleMs = 60000;
    Start(limits);
    const int fdStalled = Connect();
    EXPECT_EQ(Line(fdStalled), "lanvoy-control 1 change");
    Send(fdStalled, "follow\n");
    EXPECT_EQ(Line(fdStalled), "ok");
    const int fdOther = Connect();
    EXPECT_EQ(Line(fdOther), "lanvoy-control 1 change");
    int nTicks = 0;
    auto pTick = m_loop.CreateTimer([&] { ++nTicks; });
    pTick->Start(100);

    // Far more than the socket and the queue take, while nobody reads.
    const std::string strText(200, 'x');
    for (int i = 0; i < 20000; ++i) {
        m_tap.AppendLine(strText);
        if (i % 100 == 0) {
            m_loop.RunOnce(0);
        }
    }
    EXPECT_GT(m_server.LinesSkipped(), 0u);
    // The loop's other work and the other client go on.
    m_loop.AdvanceManualClock(&m_clock, 1000);
    EXPECT_GE(nTicks, 10);
    Send(fdOther, "status 1\n");
    EXPECT_EQ(Reply(fdOther).back(), "ok");

    // Once it reads again, it is told how many it missed.
    std::string strLine;
    bool bSkipped = false;
    for (int i = 0; i < 30000 && !bSkipped; ++i) {
        strLine = Line(fdStalled);
        ASSERT_FALSE(strLine.empty());
        bSkipped = strLine.rfind("skipped ", 0) == 0;
    }
    EXPECT_TRUE(bSkipped);
    m_tap.AppendLine("after");
    // Drain to the newest line.
    do {
        strLine = Line(fdStalled);
    } while (!strLine.empty() && strLine != "live after");
    EXPECT_EQ(strLine, "live after");
}

TEST_F(ControlServerTest, StalledAndIdleClientsAreDroppedFollowersThatReadStay) {
    CControlLimits limits;
    limits.nQueueBytes = 8192;
    limits.nStallMs = 5000;
    limits.nIdleMs = 20000;
    Start(limits);
    const int fdStalled = Connect();
    EXPECT_EQ(Line(fdStalled), "lanvoy-control 1 change");
    Send(fdStalled, "follow\n");
    EXPECT_EQ(Line(fdStalled), "ok");
    const int fdFollower = Connect();
    EXPECT_EQ(Line(fdFollower), "lanvoy-control 1 change");
    Send(fdFollower, "follow\n");
    EXPECT_EQ(Line(fdFollower), "ok");
    const int fdIdle = Connect();
    EXPECT_EQ(Line(fdIdle), "lanvoy-control 1 change");
    for (int i = 0; i < 3000; ++i) {
        m_tap.AppendLine(std::string(200, 'y'));
        m_loop.RunOnce(0);
        char aBuf[65536];
        while (recv(fdFollower, aBuf, sizeof aBuf, MSG_DONTWAIT) > 0) {
        }
    }
    m_loop.AdvanceManualClock(&m_clock, 6000);
    EXPECT_EQ(m_server.ClientCount(), 2);  // the stalled one is gone
    m_loop.AdvanceManualClock(&m_clock, 15000);
    EXPECT_EQ(m_server.ClientCount(), 1);  // and the idle one
    EXPECT_EQ(m_server.ClientsDropped(), 2u);
}

TEST_F(ControlServerTest, RemovesOnlyItsOwnStaleSocket) {
    // A stale socket of ours (bound, nobody listening) is replaced.
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, m_strPath.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        close(fd);
    }
    Start();
    // A second relay finds the first one answering and touches nothing.
    CControlServer second(
        &m_loop, &m_tap, [] { return CControlStatus(); },
        [](const std::string&, std::string*) { return false; });
    std::string strError;
    EXPECT_FALSE(second.Start(m_strPath, &strError));
    EXPECT_NE(strError.find("answers"), std::string::npos) << strError;
    const int fd = Connect();
    EXPECT_EQ(Line(fd), "lanvoy-control 1 change");
    m_server.Stop();
    struct stat st {};
    EXPECT_NE(lstat(m_strPath.c_str(), &st), 0);  // removed at the stop

    // A file or a link there is not ours to remove.
    const std::string strTarget = (m_dir / "target").string();
    for (int nKind = 0; nKind < 2; ++nKind) {
        if (nKind == 0) {
            FILE* pFile = std::fopen(m_strPath.c_str(), "w");
            ASSERT_NE(pFile, nullptr);
            std::fclose(pFile);
        } else {
            ASSERT_EQ(symlink(strTarget.c_str(), m_strPath.c_str()), 0);
        }
        CControlServer server(
            &m_loop, &m_tap, [] { return CControlStatus(); },
            [](const std::string&, std::string*) { return false; });
        EXPECT_FALSE(server.Start(m_strPath, &strError));
        EXPECT_EQ(lstat(m_strPath.c_str(), &st), 0);
        EXPECT_EQ(nKind == 0 ? S_ISREG(st.st_mode) : S_ISLNK(st.st_mode), true);
        unlink(m_strPath.c_str());
    }
    // Nor is a directory that others may write to a place for it.
    ASSERT_EQ(chmod(m_dir.c_str(), 0777), 0);
    CControlServer server(
        &m_loop, &m_tap, [] { return CControlStatus(); },
        [](const std::string&, std::string*) { return false; });
    EXPECT_FALSE(server.Start(m_strPath, &strError));
    EXPECT_NE(lstat(m_strPath.c_str(), &st), 0);
}

}  // namespace

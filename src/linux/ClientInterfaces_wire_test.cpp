// The client-facing endpoint on real interfaces: two veth pairs between this
// test's private network namespace (the relay host, with no default route)
// and a second namespace that it makes for the clients. Runs only where
// LANVOY_PRIVATE_NETNS says the process has a namespace of its own (see
// tests/run-in-netns.sh); everything it makes goes with the namespaces.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "linux/LoopbackPeer_test.h"
#include "linux/RelaySocket.h"
#include "loop/EpollLoop.h"
#include "relay/FakeRelay_test.h"
#include "relay/RelayBatch.h"
#include "relay/RelayEngine.h"
#include "relay/ServerLeg.h"
#include "settings/UnderEmulator_test.h"

namespace {

uint32_t Addr(const char* pszText) {
    return ntohl(inet_addr(pszText));
}

bool Sh(const std::string& strCommand) {
    return std::system(strCommand.c_str()) == 0;
}

struct CArrival {
    std::string strFrom;  // sender address
    uint16_t nFromPort = 0;
    std::string strIfName;  // where it came in
    std::string strTo;      // the address it was sent to
    size_t nLen = 0;
    int nFirst = -1;  // the first byte, -1 for an empty datagram
};

class ClientInterfacesOnTheWire : public ::testing::Test {
protected:
    void SetUp() override {
        const char* pszNetns = std::getenv("LANVOY_PRIVATE_NETNS");
        if (pszNetns == nullptr || *pszNetns == '\0') {
            GTEST_SKIP() << "runs in a private network namespace only";
        }
        m_fdHome = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(m_fdHome, 0);
        ASSERT_EQ(unshare(CLONE_NEWNET), 0) << std::strerror(errno);
        m_fdClients = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(setns(m_fdHome, CLONE_NEWNET), 0);
        ASSERT_GE(m_fdClients, 0);
        m_strClients = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(m_fdClients);
        for (int i = 0; i < 2; ++i) {
            const std::string n = std::to_string(i);
            ASSERT_TRUE(Sh("ip link add va" + n + " type veth peer name vb" + n + " netns " +
                           m_strClients));
            ASSERT_TRUE(Sh("ip addr add 10.71." + n + ".1/24 dev va" + n + " && ip link set va" +
                           n + " up"));
            ASSERT_TRUE(Sh(InClients("ip addr add 10.71." + n + ".2/24 dev vb" + n +
                                     " && ip link set vb" + n + " up && ip link set lo up")));
        }
        // The client side's socket on 9921, as every client has.
        m_fdClient = SocketInClients();
        ASSERT_GE(m_fdClient, 0);
        const int nOn = 1;
        setsockopt(m_fdClient, SOL_SOCKET, SO_BROADCAST, &nOn, sizeof nOn);
        setsockopt(m_fdClient, IPPROTO_IP, IP_PKTINFO, &nOn, sizeof nOn);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(CLIENT_PORT);
        ASSERT_EQ(bind(m_fdClient, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

        m_client.SetOwner(&m_engine);
        m_client.SetBatch(&m_batch);
        m_engine.SetEndpoints(&m_client, nullptr);
        // Bound to the client-facing port, the endpoint learns by itself.
        ASSERT_TRUE(m_client.Create(SERVER_PORT));
        ASSERT_TRUE(m_client.AllowBroadcast());
    }

    void TearDown() override {
        m_client.Close();
        // The clients' namespace, and the pairs' other ends with it, go away
        // some time after its last handle: the next case needs the names.
        Sh("ip link del va0 2>/dev/null; ip link del va1 2>/dev/null");
        for (int fd : {m_fdClient, m_fdClients, m_fdHome}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    std::string InClients(const std::string& strCommand) {
        return "nsenter --net=" + m_strClients + " sh -c '" + strCommand + "'";
    }

    int SocketInClients() {
        if (setns(m_fdClients, CLONE_NEWNET) != 0) {
            return -1;
        }
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        setns(m_fdHome, CLONE_NEWNET);
        return fd;
    }

    // A request from the clients' 9921 to the relay's address on one leg.
    void Request(const char* pszRelayAddr) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(SERVER_PORT);
        to.sin_addr.s_addr = inet_addr(pszRelayAddr);
        const char aData[RELAY_RECORD_SIZE] = {'q'};
        ASSERT_EQ(
            sendto(m_fdClient, aData, sizeof aData, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(sizeof aData));
    }

    // Runs the event loop until the endpoint has read nCount datagrams.
    bool WaitRead(int nCount) {
        return RunLoopUntil(
            &m_loop, [&] { return m_status.m_nUpdates >= nCount; }, 2000);
    }

    // What reaches the clients' 9921 until none came for 300 ms.
    std::vector<CArrival> Arrivals() {
        std::vector<CArrival> v;
        pollfd pfd{m_fdClient, POLLIN, 0};
        while (poll(&pfd, 1, 300) == 1) {
            char aData[600];
            alignas(cmsghdr) char aControl[CMSG_SPACE(sizeof(in_pktinfo))];
            sockaddr_in from{};
            iovec iov{aData, sizeof aData};
            msghdr hdr{};
            hdr.msg_name = &from;
            hdr.msg_namelen = sizeof from;
            hdr.msg_iov = &iov;
            hdr.msg_iovlen = 1;
            hdr.msg_control = aControl;
            hdr.msg_controllen = sizeof aControl;
            const ssize_t n = recvmsg(m_fdClient, &hdr, 0);
            if (n < 0) {
                break;
            }
            CArrival a;
            a.strFrom = inet_ntoa(from.sin_addr);
            a.nFromPort = ntohs(from.sin_port);
            a.nLen = static_cast<size_t>(n);
            a.nFirst = n > 0 ? static_cast<uint8_t>(aData[0]) : -1;
            for (cmsghdr* p = CMSG_FIRSTHDR(&hdr); p != nullptr; p = CMSG_NXTHDR(&hdr, p)) {
                if (p->cmsg_level == IPPROTO_IP && p->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info;
                    std::memcpy(&info, CMSG_DATA(p), sizeof info);
                    a.strTo = inet_ntoa(info.ipi_addr);
                    char aName[IF_NAMESIZE] = {};
                    // The index is the clients' namespace's: ask there.
                    setns(m_fdClients, CLONE_NEWNET);
                    if (if_indextoname(static_cast<unsigned>(info.ipi_ifindex), aName)) {
                        a.strIfName = aName;
                    }
                    setns(m_fdHome, CLONE_NEWNET);
                }
            }
            v.push_back(a);
        }
        return v;
    }

    static std::vector<std::string> LegsOf(const std::vector<CArrival>& v) {
        std::vector<std::string> vLegs;
        for (const CArrival& a : v) {
            vLegs.push_back(a.strIfName);
        }
        std::sort(vLegs.begin(), vLegs.end());
        return vLegs;
    }

    std::vector<uint32_t> Learnt() const { return m_client.ClientInterfaces().Indices(); }

    int m_fdHome = -1;
    int m_fdClients = -1;
    int m_fdClient = -1;
    std::string m_strClients;
    CFakeLog m_log;
    CFakeStatus m_status;
    CRelayEngine m_engine{&m_log, &m_status, nullptr, nullptr};
    CRelayBatch m_batch;
    CEpollLoop m_loop;  // the endpoint's, so declared before it
    CRelaySocket m_client{&m_loop};
};

using Legs = std::vector<std::string>;

TEST_F(ClientInterfacesOnTheWire, EachBroadcastLeavesByEveryLegThatRequestsCameBy) {
    const char aAnswer[RELAY_RECORD_SIZE] = {'a'};
    // Nothing learnt: the broadcast takes the route, and there is none.
    EXPECT_EQ(m_client.SendTo(aAnswer, sizeof aAnswer, RELAY_BROADCAST_ADDR, CLIENT_PORT),
              RELAY_SOCKET_ERROR);
    EXPECT_TRUE(Arrivals().empty());

    // What teaches nothing: another sender port, and the host itself.
    const int fdOther = SocketInClients();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(SERVER_PORT);
    to.sin_addr.s_addr = inet_addr("10.71.0.1");
    ASSERT_EQ(
        sendto(fdOther, aAnswer, sizeof aAnswer, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(sizeof aAnswer));
    close(fdOther);
    const int fdLocal = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(CLIENT_PORT);
    ASSERT_EQ(bind(fdLocal, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(
        sendto(fdLocal, aAnswer, sizeof aAnswer, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(sizeof aAnswer));
    close(fdLocal);
    ASSERT_TRUE(WaitRead(2));
    EXPECT_TRUE(Learnt().empty());

    // A request by each leg; the second leg's twice.
    Request("10.71.0.1");
    Request("10.71.1.1");
    Request("10.71.1.1");
    ASSERT_TRUE(WaitRead(5));
    EXPECT_EQ(Learnt(), (std::vector<uint32_t>{if_nametoindex("va0"), if_nametoindex("va1")}));

    // At once and in a batch, each answer arrives once on each leg, from that
    // leg's address and port 9920, to the limited broadcast, unchanged.
    for (bool bBatch : {false, true}) {
        SCOPED_TRACE(bBatch);
        if (bBatch) {
            m_batch.Open();
        }
        EXPECT_EQ(m_client.SendTo(aAnswer, sizeof aAnswer, RELAY_BROADCAST_ADDR, CLIENT_PORT),
                  RELAY_RECORD_SIZE);
        if (bBatch) {
            m_batch.Close();
        }
        const std::vector<CArrival> v = Arrivals();
        EXPECT_EQ(LegsOf(v), (Legs{"vb0", "vb1"}));
        for (const CArrival& a : v) {
            EXPECT_EQ(a.strFrom, a.strIfName == "vb0" ? "10.71.0.1" : "10.71.1.1");
            EXPECT_EQ(a.nFromPort, SERVER_PORT);
            EXPECT_EQ(a.strTo, "255.255.255.255");
            EXPECT_EQ(a.nLen, sizeof aAnswer);
        }
    }
    // A datagram to one address takes its route, once.
    EXPECT_EQ(m_client.SendTo(aAnswer, sizeof aAnswer, Addr("10.71.1.2"), CLIENT_PORT),
              RELAY_RECORD_SIZE);
    EXPECT_EQ(LegsOf(Arrivals()), (Legs{"vb1"}));

    // Two answers, each copied to both legs, counted per leg by name.
    CRelayStats stats;
    m_client.AddStats(RELAY_EP_CLIENT, &stats);
    EXPECT_EQ(stats.vAnswerCopies,
              (std::vector<std::pair<std::string, uint64_t>>{{"va0", 2}, {"va1", 2}}));
}

// Broadcasts copied to two legs fill the send queue in half a read batch's
// worth of answers. The close step stands for the front end writing the log
// lines it held, one per answer sent so far: no copy may reach the clients
// before a close step that came after its answer, also when the full queue
// leaves early.
TEST_F(ClientInterfacesOnTheWire, CopiesThatFillTheQueueLeaveOnlyAfterAStepForThem) {
    Request("10.71.0.1");
    Request("10.71.1.1");
    ASSERT_TRUE(WaitRead(2));
    ASSERT_EQ(Learnt().size(), 2u);

    int nSent = 0, nWritten = 0, nArrived = 0, nSteps = 0;
    m_batch.SetCloseStep([&] {
        ++nSteps;
        char aData[600];
        while (recv(m_fdClient, aData, sizeof aData, MSG_DONTWAIT) >= 0) {
            ++nArrived;
        }
        EXPECT_LE(nArrived, 2 * nWritten) << "a copy left before its answer's line";
        nWritten = nSent;
    });
    const char aAnswer[RELAY_RECORD_SIZE] = {'a'};
    m_batch.Open();
    for (; nSent < CRelaySocket::BATCH; ++nSent) {
        ASSERT_EQ(m_client.SendTo(aAnswer, sizeof aAnswer, RELAY_BROADCAST_ADDR, CLIENT_PORT),
                  RELAY_RECORD_SIZE);
    }
    m_batch.Close();
    m_batch.SetCloseStep(nullptr);
    EXPECT_GT(nSteps, 1) << "the queue never filled";
    nArrived += static_cast<int>(Arrivals().size());
    EXPECT_EQ(nArrived, 2 * CRelaySocket::BATCH);
}

// With one leg learnt, a wake-up's answers all leave by it, to one receiver
// and of one length: a run, sent as one message that the kernel cuts into
// the datagrams (UDP_SEGMENT), with the leg's interface (IP_PKTINFO) in the
// same control data. Each arrives as its own datagram, in order, by that
// leg, and the kernel took the run as it was laid out.
TEST_F(ClientInterfacesOnTheWire, AnswersByOneLegLeaveAsOneRunCutIntoTheirDatagrams) {
    Request("10.71.0.1");
    ASSERT_TRUE(WaitRead(1));
    ASSERT_EQ(Learnt(), (std::vector<uint32_t>{if_nametoindex("va0")}));
    const int nAnswers = 8;
    m_batch.Open();
    for (int i = 0; i < nAnswers; ++i) {
        char aAnswer[RELAY_RECORD_SIZE] = {};
        aAnswer[0] = static_cast<char>('a' + i);
        ASSERT_EQ(m_client.SendTo(aAnswer, sizeof aAnswer, RELAY_BROADCAST_ADDR, CLIENT_PORT),
                  RELAY_RECORD_SIZE);
    }
    m_batch.Close();
    const std::vector<CArrival> v = Arrivals();
    ASSERT_EQ(v.size(), static_cast<size_t>(nAnswers));
    for (int i = 0; i < nAnswers; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v[i].nFirst, 'a' + i);
        EXPECT_EQ(v[i].strIfName, "vb0");
        EXPECT_EQ(v[i].strFrom, "10.71.0.1");
        EXPECT_EQ(v[i].nFromPort, SERVER_PORT);
        EXPECT_EQ(v[i].strTo, "255.255.255.255");
        EXPECT_EQ(v[i].nLen, static_cast<size_t>(RELAY_RECORD_SIZE));
    }
    EXPECT_TRUE(m_client.SendsInRuns()) << "the kernel refused the run's control data";
}

TEST_F(ClientInterfacesOnTheWire, ADownLegIsKeptAndAGoneOneForgotten) {
    const char aAnswer[RELAY_RECORD_SIZE] = {'a'};
    Request("10.71.0.1");
    Request("10.71.1.1");
    ASSERT_TRUE(WaitRead(2));
    const uint32_t nLeg0 = if_nametoindex("va0");
    const uint32_t nLeg1 = if_nametoindex("va1");

    struct {
        const char* pszStep;
        const char* pszCommand;
        bool bBatch;
        Legs vArrive;
        std::vector<uint32_t> vLearnt;
    } aSteps[] = {
        {"down", "ip link set va1 down", false, {"vb0"}, {nLeg0, nLeg1}},
        {"down, in a batch", "true", true, {"vb0"}, {nLeg0, nLeg1}},
        {"up again", "ip link set va1 up", false, {"vb0", "vb1"}, {nLeg0, nLeg1}},
        {"renumbered",
         "ip addr flush dev va0 && ip addr add 10.71.0.5/24 dev va0",
         true,
         {"vb0", "vb1"},
         {nLeg0, nLeg1}},
        {"gone, in a batch", "ip link del va1", true, {"vb0"}, {nLeg0}},
        {"all gone: the route, and there is none", "ip link del va0", false, {}, {}},
    };
    for (const auto& s : aSteps) {
        SCOPED_TRACE(s.pszStep);
        ASSERT_TRUE(Sh(s.pszCommand));
        if (std::string(s.pszStep) == "up again") {
            // The veth's carrier comes back a moment after the link.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (!Sh("ip link show va1 | grep -q LOWER_UP") &&
                   std::chrono::steady_clock::now() < deadline) {
                usleep(20000);
            }
        }
        if (s.bBatch) {
            m_batch.Open();
        }
        m_client.SendTo(aAnswer, sizeof aAnswer, RELAY_BROADCAST_ADDR, CLIENT_PORT);
        if (s.bBatch) {
            m_batch.Close();
        }
        EXPECT_EQ(LegsOf(Arrivals()), s.vArrive);
        EXPECT_EQ(Learnt(), s.vLearnt);
    }
}

// The system's own answer for the way to an address: the interface, its
// subnets (labelled addresses too), and how many legs are up.
TEST_F(ClientInterfacesOnTheWire, TheRoutesTellTheLegToAnAddressAndItsSubnets) {
    const uint32_t nLeg0 = if_nametoindex("va0");
    const uint32_t nLeg1 = if_nametoindex("va1");
    const uint32_t kMask24 = 0xFFFFFF00u;
    struct {
        const char* pszStep;
        const char* pszCommand;
        const char* pszTo;
        uint32_t nIfIndex;
        std::vector<std::pair<std::string, uint32_t>> vNets;
        int nLegs;
    } aSteps[] = {
        {"on a leg's subnet", "true", "10.71.1.2", nLeg1, {{"10.71.1.1", kMask24}}, 2},
        {"no route", "true", "203.0.113.1", 0, {}, 2},
        {"beyond a router",
         "ip route add 203.0.113.0/24 via 10.71.0.2",
         "203.0.113.1",
         nLeg0,
         {{"10.71.0.1", kMask24}},
         2},
        {"a second, labelled address",
         "ip addr add 10.71.0.9/28 dev va0 label va0:1",
         "203.0.113.1",
         nLeg0,
         {{"10.71.0.1", kMask24}, {"10.71.0.9", 0xFFFFFFF0u}},
         2},
        {"the other leg down: one leg",
         "ip link set va1 down",
         "10.71.0.2",
         nLeg0,
         {{"10.71.0.1", kMask24}, {"10.71.0.9", 0xFFFFFFF0u}},
         1},
    };
    // The kernel tells "no route" by an error answer. qemu-user hands its
    // number on as the host's (ENETUNREACH is 101 there), not as the
    // emulated architecture numbers it (128 on mips), so that answer reads
    // as no answer under an emulator on such an architecture; a real kernel
    // of that architecture writes its own number.
    constexpr int HOST_ENETUNREACH = 101;
    const char* pEmulator = TestEmulator();
    const bool bErrorsRenumbered = pEmulator != nullptr && ENETUNREACH != HOST_ENETUNREACH;
    std::string strNotRun;
    for (const auto& s : aSteps) {
        SCOPED_TRACE(s.pszStep);
        ASSERT_TRUE(Sh(s.pszCommand));
        if (s.nIfIndex == 0 && bErrorsRenumbered) {
            strNotRun = s.pszStep;
            continue;
        }
        CRouteLeg leg;
        ASSERT_TRUE(QueryRouteLeg(Addr(s.pszTo), &leg));
        EXPECT_EQ(leg.nIfIndex, s.nIfIndex);
        std::vector<std::pair<std::string, uint32_t>> vNets;
        for (const CLegNet& net : leg.vNets) {
            in_addr a{htonl(net.nAddr)};
            vNets.emplace_back(inet_ntoa(a), net.nMask);
        }
        std::sort(vNets.begin(), vNets.end());
        EXPECT_EQ(vNets, s.vNets);
        EXPECT_EQ(leg.nLegs, s.nLegs);
    }
    if (!strNotRun.empty()) {
        GTEST_SKIP() << "the step \"" << strNotRun << "\" did not run: " << pEmulator
                     << " hands on a netlink error answer's number as the host's, not as "
                     << "this architecture numbers it";
    }
}

// The whole rule on real interfaces: with the server on va1's subnet, a
// request by va1 is neither relayed nor learnt, one by va0 is both, and
// the answers leave by va0 alone.
TEST_F(ClientInterfacesOnTheWire, ARequestByTheServersLegIsNeitherRelayedNorLearnt) {
    CServerLeg leg(nullptr, std::chrono::milliseconds(0));
    m_engine.SetServerLeg(&leg);
    m_engine.SetServerIP("10.71.1.2");
    Request("10.71.1.1");
    Request("10.71.0.1");
    ASSERT_TRUE(WaitRead(2));
    EXPECT_EQ(m_log.m_vLines.size(), 1u);  // the request by va0 alone
    EXPECT_EQ(Learnt(), (std::vector<uint32_t>{if_nametoindex("va0")}));
    const char aAnswer[RELAY_RECORD_SIZE] = {'a'};
    EXPECT_EQ(m_client.SendTo(aAnswer, sizeof aAnswer, RELAY_BROADCAST_ADDR, CLIENT_PORT),
              RELAY_RECORD_SIZE);
    EXPECT_EQ(LegsOf(Arrivals()), (Legs{"vb0"}));
    m_engine.SetServerLeg(nullptr);
}

}  // namespace

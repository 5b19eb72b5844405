#include "daemon/MetricsServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "console/MetricsText.h"
#include "loop/EpollLoop.h"

namespace {

// The loop the servers under test run on, on the steady clock.
CEpollLoop* TestLoop() {
    static CEpollLoop loop;
    return &loop;
}

// Milliseconds since it was made.
class CStopwatch {
public:
    int64_t elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - m_start)
            .count();
    }
    void start() { m_start = std::chrono::steady_clock::now(); }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// Runs the event loop (where the server works) until fnDone or 10 s.
template <typename Fn>
void PumpUntil(Fn fnDone) {
    CStopwatch timer;
    timer.start();
    while (!fnDone() && timer.elapsed() < 10000) {
        TestLoop()->RunOnce(10);
    }
}

// A blocking TCP socket to 127.0.0.1:nPort from the loopback address
// pszFrom, or -1.
int ConnectFrom(uint16_t nPort, const char* pszFrom = "127.0.0.1") {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, pszFrom, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(nPort);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything the peer sends until it closes (or 5 s pass).
std::string ReadToEnd(int fd) {
    std::string strGot;
    char aBuf[4096];
    for (;;) {
        const ssize_t n = read(fd, aBuf, sizeof aBuf);
        if (n <= 0) {
            return strGot;
        }
        strGot.append(aBuf, static_cast<size_t>(n));
    }
}

bool WriteAll(int fd, const std::string& strData) {
    size_t nDone = 0;
    while (nDone < strData.size()) {
        const ssize_t n = send(fd, strData.data() + nDone, strData.size() - nDone, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        nDone += static_cast<size_t>(n);
    }
    return true;
}

// Two scrapes on one connection, the second asking to close it, each sent
// nPauseMs after the last; all that came back.
std::string TwoScrapesOnOneConnection(uint16_t nPort, int nPauseMs) {
    const int fd = ConnectFrom(nPort);
    std::string strGot;
    for (const char* pszLast : {"", "Connection: close\r\n"}) {
        if (nPauseMs > 0) {
            usleep(static_cast<useconds_t>(nPauseMs) * 1000);
        }
        WriteAll(fd, std::string("GET /metrics HTTP/1.1\r\nHost: relay\r\n") + pszLast + "\r\n");
        char aBuf[4096];
        const size_t nStart = strGot.size();
        while (strGot.find("_total ", nStart) == std::string::npos || strGot.back() != '\n') {
            const ssize_t n = read(fd, aBuf, sizeof aBuf);
            if (n <= 0) {
                break;
            }
            strGot.append(aBuf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return strGot;
}

// Whether the server closed fd (a read gives end of file or a reset)
// within nMs, while the event loop runs.
bool ClosedWithin(int fd, int nMs) {
    CStopwatch timer;
    timer.start();
    while (timer.elapsed() < nMs) {
        TestLoop()->RunOnce(10);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) == 1) {
            char aBuf[512];
            const ssize_t n = recv(fd, aBuf, sizeof aBuf, MSG_DONTWAIT);
            if (n <= 0) {
                return true;
            }
        }
    }
    return false;
}

struct CReply {
    std::string strStatus;  // "HTTP/1.1 200 OK"
    std::string strHead;
    std::string strBody;
};

CReply Split(const std::string& strRaw) {
    CReply reply;
    const size_t nEnd = strRaw.find("\r\n\r\n");
    const size_t nLine = strRaw.find("\r\n");
    if (nEnd == std::string::npos || nLine == std::string::npos) {
        reply.strStatus = strRaw;
        return reply;
    }
    reply.strStatus = strRaw.substr(0, nLine);
    reply.strHead = strRaw.substr(0, nEnd + 2);
    reply.strBody = strRaw.substr(nEnd + 4);
    return reply;
}

class MetricsServerTest : public ::testing::Test {
protected:
    void StartServer(CMetricsLimits limits = {}) {
        m_pServer = std::make_unique<CMetricsServer>(TestLoop(),
            [this] { return "lanvoy_requests_relayed_total " + std::to_string(++m_nPage) + "\n"; },
            limits);
        CMetricsAddress address;
        std::string strError;
        ASSERT_TRUE(ParseMetricsAddress("127.0.0.1:1", &address, &strError)) << strError;
        reinterpret_cast<sockaddr_in*>(&address.addr)->sin_port = 0;  // any free port
        ASSERT_TRUE(m_pServer->Start(address, &strError)) << strError;
        ASSERT_NE(m_pServer->Port(), 0);
    }

    // Sends strRequest from a thread of its own, while this thread runs the
    // event loop, and returns all the server sent back until it closed.
    std::string Exchange(const std::string& strRequest, const char* pszFrom = "127.0.0.1") {
        const uint16_t nPort = m_pServer->Port();
        auto future = std::async(std::launch::async, [=] {
            const int fd = ConnectFrom(nPort, pszFrom);
            if (fd < 0) {
                return std::string("connect failed");
            }
            WriteAll(fd, strRequest);
            std::string strGot = ReadToEnd(fd);
            close(fd);
            return strGot;
        });
        PumpUntil(
            [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return future.get();
    }

    CReply Get(const char* pszMethod, const char* pszPath, const std::string& strExtra = "",
               const char* pszFrom = "127.0.0.1") {
        return Split(Exchange(std::string(pszMethod) + " " + pszPath +
                                  " HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n" + strExtra +
                                  "\r\n",
                              pszFrom));
    }

    int m_nPage = 0;
    std::unique_ptr<CMetricsServer> m_pServer;
};

TEST(MetricsAddressTest, AcceptedAndRefusedForms) {
    const struct {
        const char* pszText;
        int nFamily;  // 0: refused
        uint16_t nPort;
        const char* pszAddr;
    } aCases[] = {
        {"127.0.0.1:9100", AF_INET, 9100, "127.0.0.1"},
        {"0.0.0.0:1", AF_INET, 1, "0.0.0.0"},
        {"198.18.0.2:65535", AF_INET, 65535, "198.18.0.2"},
        {"[::1]:9100", AF_INET6, 9100, "::1"},
        {"[fd00::2]:80", AF_INET6, 80, "fd00::2"},
        {"", 0, 0, nullptr},
        {"127.0.0.1", 0, 0, nullptr},
        {"127.0.0.1:", 0, 0, nullptr},
        {":9100", 0, 0, nullptr},
        {"127.0.0.1:0", 0, 0, nullptr},
        {"127.0.0.1:65536", 0, 0, nullptr},
        {"127.0.0.1:99999999999", 0, 0, nullptr},
        {"127.0.0.1:+80", 0, 0, nullptr},
        {"127.0.0.1:80x", 0, 0, nullptr},
        {"127.0.0.1: 80", 0, 0, nullptr},
        {"127.0.0.256:80", 0, 0, nullptr},
        {"127.1:80", 0, 0, nullptr},
        {"localhost:9100", 0, 0, nullptr},
        {"::1:9100", 0, 0, nullptr},
        {"[::1]9100", 0, 0, nullptr},
        {"[::1]:", 0, 0, nullptr},
        {"[::1", 0, 0, nullptr},
        {"[127.0.0.1]:80", 0, 0, nullptr},
        {"[::1]:80:81", 0, 0, nullptr},
    };
    for (const auto& c : aCases) {
        CMetricsAddress address;
        std::string strError;
        const bool bOk = ParseMetricsAddress(c.pszText, &address, &strError);
        EXPECT_EQ(bOk, c.nFamily != 0) << c.pszText << ": " << strError;
        if (!bOk) {
            EXPECT_FALSE(strError.empty()) << c.pszText;
            continue;
        }
        EXPECT_EQ(address.addr.ss_family, c.nFamily) << c.pszText;
        EXPECT_EQ(address.strText, c.pszText);
        char aText[INET6_ADDRSTRLEN] = {};
        uint16_t nPort = 0;
        if (c.nFamily == AF_INET) {
            const auto* p = reinterpret_cast<const sockaddr_in*>(&address.addr);
            inet_ntop(AF_INET, &p->sin_addr, aText, sizeof aText);
            nPort = ntohs(p->sin_port);
            EXPECT_EQ(address.nLen, sizeof(sockaddr_in));
        } else {
            const auto* p = reinterpret_cast<const sockaddr_in6*>(&address.addr);
            inet_ntop(AF_INET6, &p->sin6_addr, aText, sizeof aText);
            nPort = ntohs(p->sin6_port);
            EXPECT_EQ(address.nLen, sizeof(sockaddr_in6));
        }
        EXPECT_STREQ(aText, c.pszAddr) << c.pszText;
        EXPECT_EQ(nPort, c.nPort) << c.pszText;
    }
}

// What each method and path is answered with.
TEST_F(MetricsServerTest, MethodsAndPaths) {
    StartServer();
    const struct {
        const char* pszMethod;
        const char* pszPath;
        const char* pszStatus;
        bool bPage;
    } aCases[] = {
        {"GET", "/metrics", "HTTP/1.1 200 OK", true},
        {"GET", "/metrics?name=x", "HTTP/1.1 200 OK", true},
        {"HEAD", "/metrics", "HTTP/1.1 200 OK", false},
        {"GET", "/", "HTTP/1.1 404 Not Found", false},
        {"GET", "/metrics/", "HTTP/1.1 404 Not Found", false},
        {"GET", "/Metrics", "HTTP/1.1 404 Not Found", false},
        {"GET", "/metricsx", "HTTP/1.1 404 Not Found", false},
        {"POST", "/metrics", "HTTP/1.1 405 Method Not Allowed", false},
        {"PUT", "/metrics", "HTTP/1.1 405 Method Not Allowed", false},
        {"DELETE", "/metrics", "HTTP/1.1 405 Method Not Allowed", false},
        {"OPTIONS", "/metrics", "HTTP/1.1 405 Method Not Allowed", false},
        {"POST", "/other", "HTTP/1.1 405 Method Not Allowed", false},
    };
    int nPages = 0;
    for (const auto& c : aCases) {
        const CReply reply = Get(c.pszMethod, c.pszPath);
        EXPECT_EQ(reply.strStatus, c.pszStatus) << c.pszMethod << " " << c.pszPath;
        if (c.bPage) {
            ++nPages;
            EXPECT_NE(reply.strHead.find(std::string("\r\nContent-Type: ") + METRICS_CONTENT_TYPE +
                                         "\r\n"),
                      std::string::npos)
                << reply.strHead;
            EXPECT_EQ(reply.strBody,
                      "lanvoy_requests_relayed_total " + std::to_string(m_nPage) + "\n");
        }
        if (std::string(c.pszMethod) == "HEAD") {
            ++nPages;  // composed, for its length, but not sent
            EXPECT_EQ(reply.strBody, "");
            EXPECT_NE(reply.strHead.find("\r\nContent-Length: 32\r\n"), std::string::npos)
                << reply.strHead;
        }
        if (reply.strStatus.find(" 405 ") != std::string::npos) {
            EXPECT_NE(reply.strHead.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos)
                << reply.strHead;
        }
    }
    // A page is composed for each answer to /metrics, afresh, and for nothing else.
    EXPECT_EQ(m_nPage, nPages);
    EXPECT_EQ(m_pServer->PagesServed(), static_cast<uint64_t>(nPages));
}

// A request with a body is refused, and one keep-alive connection carries
// several scrapes.
TEST_F(MetricsServerTest, BodyAndKeepAlive) {
    StartServer();
    CReply reply = Get("POST", "/metrics", "Content-Length: 5\r\n\r\nhello");
    EXPECT_EQ(reply.strStatus, "HTTP/1.1 405 Method Not Allowed");
    reply = Get("GET", "/metrics", "Content-Length: 5\r\n\r\nhello");
    EXPECT_EQ(reply.strStatus, "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(m_nPage, 0);
    // Two scrapes, one after the other, on one connection.
    const uint16_t nPort = m_pServer->Port();
    auto future =
        std::async(std::launch::async, [=] { return TwoScrapesOnOneConnection(nPort, 0); });
    PumpUntil(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    const std::string strRaw = future.get();
    EXPECT_EQ(strRaw.find("Connection: close"), strRaw.rfind("Connection: close")) << strRaw;
    EXPECT_NE(strRaw.find("lanvoy_requests_relayed_total 1\n"), std::string::npos) << strRaw;
    EXPECT_NE(strRaw.find("lanvoy_requests_relayed_total 2\n"), std::string::npos) << strRaw;
}

// A head longer than a connection may hold is refused and its connection
// closed; the server answers the next request as before.
TEST_F(MetricsServerTest, OverlongHeadIsRefused) {
    StartServer();
    const std::string strBig = "X-Filler: " + std::string(100 * 1024, 'a') + "\r\n";
    const CReply reply = Get("GET", "/metrics", strBig);
    EXPECT_TRUE(reply.strStatus.empty() || reply.strStatus.find(" 431 ") != std::string::npos)
        << reply.strStatus;
    EXPECT_EQ(m_nPage, 0);
    EXPECT_EQ(Get("GET", "/metrics").strStatus, "HTTP/1.1 200 OK");
}

// A connection beyond the limit of one address is closed at once; one
// beyond the limit in all makes room: a connection of the address that holds
// the most is closed, of those the one that has waited longest for its head,
// and the newcomer is answered.
TEST_F(MetricsServerTest, ConnectionLimits) {
    CMetricsLimits limits;
    limits.nConnections = 4;
    limits.nPerAddress = 2;
    StartServer(limits);
    const uint16_t nPort = m_pServer->Port();
    const struct {
        std::vector<const char*> vHeld;  // in the order they come
        size_t nVictim;                  // which of them makes room
    } aCases[] = {
        // Two addresses hold two each: the oldest goes.
        {{"127.0.0.1", "127.0.0.1", "127.0.0.2", "127.0.0.2"}, 0},
        // The oldest is the only one of its address: the oldest of the
        // address that holds the most goes instead.
        {{"127.0.0.4", "127.0.0.2", "127.0.0.2", "127.0.0.1"}, 1},
    };
    for (const auto& c : aCases) {
        // Held open with half a request head, as a slow client would.
        std::vector<int> vHeld;
        for (const char* pszFrom : c.vHeld) {
            const int fd = ConnectFrom(nPort, pszFrom);
            ASSERT_GE(fd, 0);
            WriteAll(fd, "GET /metrics HTTP/1.1\r\nHost:");
            vHeld.push_back(fd);
            // Each one taken before the next comes, so that their order holds.
            EXPECT_FALSE(ClosedWithin(fd, 50));
        }
        const int fdBeyond = ConnectFrom(nPort, c.vHeld[1]);
        ASSERT_GE(fdBeyond, 0);
        EXPECT_TRUE(ClosedWithin(fdBeyond, 3000));
        close(fdBeyond);
        for (int fd : vHeld) {
            EXPECT_FALSE(ClosedWithin(fd, 10));
        }

        EXPECT_EQ(Get("GET", "/metrics", "", "127.0.0.3").strStatus, "HTTP/1.1 200 OK");
        for (size_t i = 0; i < vHeld.size(); ++i) {
            EXPECT_EQ(ClosedWithin(vHeld[i], i == c.nVictim ? 3000 : 10), i == c.nVictim)
                << "held connection " << i << " from " << c.vHeld[i];
            close(vHeld[i]);
        }
        EXPECT_EQ(Get("GET", "/metrics").strStatus, "HTTP/1.1 200 OK");
    }
}

TEST_F(MetricsServerTest, IdleConnectionIsClosed) {
    CMetricsLimits limits;
    limits.nIdleSeconds = 1;
    StartServer(limits);
    const int fd = ConnectFrom(m_pServer->Port());
    ASSERT_GE(fd, 0);
    WriteAll(fd, "GET /metrics HTTP/1.1\r\n");
    EXPECT_TRUE(ClosedWithin(fd, 5000));
    close(fd);
    EXPECT_EQ(m_nPage, 0);
}

// Connections that fill the endpoint and go in one turn of its work, as
// their time-outs expire together, leave it listening and answering.
TEST_F(MetricsServerTest, ConnectionsThatTimeOutTogetherLeaveItServing) {
    CMetricsLimits limits;
    limits.nConnections = 4;
    limits.nPerAddress = 2;
    limits.nIdleSeconds = 1;
    limits.nHeadSeconds = 1;
    StartServer(limits);
    std::vector<int> vHeld;
    for (const char* pszFrom : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"}) {
        const int fd = ConnectFrom(m_pServer->Port(), pszFrom);
        ASSERT_GE(fd, 0);
        vHeld.push_back(fd);
    }
    for (int fd : vHeld) {
        EXPECT_TRUE(ClosedWithin(fd, 5000));
        close(fd);
    }
    CStopwatch timer;
    timer.start();
    EXPECT_EQ(Get("GET", "/metrics", "", "127.0.0.4").strStatus, "HTTP/1.1 200 OK");
    EXPECT_LT(timer.elapsed(), 1000);
}

// A request head must arrive whole within its deadline, counted from the
// connection's start or from the end of the answer before it: a byte now
// and then (which keeps the connection from being idle) does not hold it,
// and a scraper that keeps its connection between scrapes is answered.
TEST_F(MetricsServerTest, HeadDeadline) {
    CMetricsLimits limits;
    limits.nHeadSeconds = 1;
    StartServer(limits);
    const uint16_t nPort = m_pServer->Port();
    const int fdSlow = ConnectFrom(nPort);
    ASSERT_GE(fdSlow, 0);
    WriteAll(fdSlow, "GET /metrics HTTP/1.1\r\n");
    CStopwatch timer;
    timer.start();
    bool bClosed = false;
    while (!bClosed && timer.elapsed() < 4000) {
        send(fdSlow, "X", 1, MSG_NOSIGNAL);
        bClosed = ClosedWithin(fdSlow, 200);
    }
    EXPECT_TRUE(bClosed);
    EXPECT_GE(timer.elapsed(), 800);
    EXPECT_LT(timer.elapsed(), 2500);
    close(fdSlow);
    EXPECT_EQ(m_nPage, 0);

    // Two scrapes on one connection, 0.7 s apart: the second comes 1.4 s
    // after the connection's start, yet within 1 s of the first answer.
    auto future =
        std::async(std::launch::async, [=] { return TwoScrapesOnOneConnection(nPort, 700); });
    PumpUntil(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    const std::string strRaw = future.get();
    EXPECT_NE(strRaw.find("lanvoy_requests_relayed_total 1\n"), std::string::npos) << strRaw;
    EXPECT_NE(strRaw.find("lanvoy_requests_relayed_total 2\n"), std::string::npos) << strRaw;
}

// The check the watchdog asks: a connection that waits to be accepted while
// the event loop does not run is seen at the second look, and all is well
// again once the loop has taken it.
TEST_F(MetricsServerTest, CheckServingSeesALoopThatStoppedServing) {
    StartServer();
    EXPECT_TRUE(m_pServer->CheckServing());
    EXPECT_TRUE(m_pServer->CheckServing());
    const int fd = ConnectFrom(m_pServer->Port());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(m_pServer->CheckServing());  // it may have come just now
    EXPECT_FALSE(m_pServer->CheckServing());
    EXPECT_FALSE(m_pServer->CheckServing());
    EXPECT_FALSE(ClosedWithin(fd, 100));  // the loop runs and accepts it
    EXPECT_TRUE(m_pServer->CheckServing());
    EXPECT_TRUE(m_pServer->CheckServing());
    close(fd);
    m_pServer->Stop();
    EXPECT_TRUE(m_pServer->CheckServing());
}

// Nothing listens before Start or after Stop; a port in use is a failure
// with its reason; Stop gives the port back.
TEST_F(MetricsServerTest, ListeningAndThePortInUse) {
    StartServer();
    const uint16_t nPort = m_pServer->Port();
    CMetricsAddress address;
    std::string strError;
    ASSERT_TRUE(ParseMetricsAddress("127.0.0.1:" + std::to_string(nPort), &address, &strError));
    CMetricsServer second(TestLoop(), [] { return std::string(); });
    EXPECT_FALSE(second.Start(address, &strError));
    EXPECT_EQ(strError, "Address already in use");
    EXPECT_FALSE(second.IsRunning());

    m_pServer->Stop();
    EXPECT_FALSE(m_pServer->IsRunning());
    EXPECT_LT(ConnectFrom(nPort), 0);
    strError.clear();
    ASSERT_TRUE(second.Start(address, &strError)) << strError;
    EXPECT_EQ(second.Port(), nPort);

    ASSERT_TRUE(ParseMetricsAddress("198.51.100.7:9100", &address, &strError));
    CMetricsServer third(TestLoop(), [] { return std::string(); });
    EXPECT_FALSE(third.Start(address, &strError));
    EXPECT_EQ(strError, "Cannot assign requested address");
}

TEST(MetricsServerIPv6Test, ServesOnAnIPv6Address) {
    int nPage = 0;
    CMetricsServer server(TestLoop(), [&nPage] { return "page " + std::to_string(++nPage) + "\n"; });
    CMetricsAddress address;
    std::string strError;
    ASSERT_TRUE(ParseMetricsAddress("[::1]:1", &address, &strError)) << strError;
    reinterpret_cast<sockaddr_in6*>(&address.addr)->sin6_port = 0;
    if (!server.Start(address, &strError)) {
        GTEST_SKIP() << "no IPv6 loopback here: " << strError;
    }
    const uint16_t nPort = server.Port();
    auto future = std::async(std::launch::async, [nPort] {
        const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(nPort);
        to.sin6_addr = in6addr_loopback;
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string strGot;
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
            WriteAll(fd, "GET /metrics HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n\r\n")) {
            strGot = ReadToEnd(fd);
        }
        close(fd);
        return strGot;
    });
    PumpUntil(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    const CReply reply = Split(future.get());
    EXPECT_EQ(reply.strStatus, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.strBody, "page 1\n");
}

}  // namespace

#include "daemon/MetricsServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "console/MetricsText.h"
#include "loop/EpollLoop.h"

namespace {

int64_t RealMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs the event loop (where the server works) until fnDone or 10 s of
// real time. The loop's clock moves only where it is its own.
template <typename Fn>
void PumpUntil(CEpollLoop& loop, Fn fnDone) {
    const int64_t nStart = RealMs();
    while (!fnDone() && RealMs() - nStart < 10000) {
        loop.RunOnce(10);
    }
}

// A blocking TCP socket to 127.0.0.1:nPort from the loopback address
// pszFrom, or -1. nReceiveBuffer: the socket's receive buffer, where not 0.
int ConnectFrom(uint16_t nPort, const char* pszFrom = "127.0.0.1", int nReceiveBuffer = 0) {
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
    if (nReceiveBuffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &nReceiveBuffer, sizeof nReceiveBuffer);
    }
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
        // MSG_NOSIGNAL turns a write to a connection the server has already closed into an error
        // return; without it SIGPIPE could end the whole test program. send may also take only
        // part of the data, hence the loop.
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

// Whether the server has closed fd: a read gives end of file or a reset.
bool IsClosed(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) == 1) {
        char aBuf[512];
        const ssize_t n = recv(fd, aBuf, sizeof aBuf, MSG_DONTWAIT | MSG_PEEK);
        if (n <= 0) {
            return true;
        }
        // Data first (an answer): read past it to see what follows.
        recv(fd, aBuf, static_cast<size_t>(n), MSG_DONTWAIT);
        return IsClosed(fd);
    }
    return false;
}

// Whether the server closed fd within nMs of real time, while the event
// loop runs.
bool ClosedWithin(CEpollLoop& loop, int fd, int nMs) {
    const int64_t nStart = RealMs();
    do {
        loop.RunOnce(10);
        if (IsClosed(fd)) {
            return true;
        }
    } while (RealMs() - nStart < nMs);
    return false;
}

// A literal's bytes, NULs included.
template <size_t N>
std::string Bytes(const char (&aText)[N]) {
    return std::string(aText, N - 1);
}

struct CReply {
    std::string strStatus;  // "HTTP/1.1 200 OK"
    std::string strHead;
    std::string strBody;
};

// Without a complete head the whole raw text becomes the status, so a failed comparison prints it:
// "connect failed" from Exchange, for example, or an empty string when nothing came back.
CReply Split(const std::string& strRaw) {
    CReply reply;
    const size_t nEnd = strRaw.find("\r\n\r\n");
    const size_t nLine = strRaw.find("\r\n");
    if (nEnd == std::string::npos || nLine == std::string::npos) {
        reply.strStatus = strRaw;
        return reply;
    }
    reply.strStatus = strRaw.substr(0, nLine);
    // The head keeps its status line and the line break of its last header. A search for
    // "\r\nName: value\r\n" can therefore match the first header as well as the last, and only as
    // a whole line.
    reply.strHead = strRaw.substr(0, nEnd + 2);
    reply.strBody = strRaw.substr(nEnd + 4);
    return reply;
}

// The value of the header strName in an answer's head, or "-" where it has none.
std::string HeaderOf(const std::string& strHead, const std::string& strName) {
    const size_t nPos = strHead.find("\r\n" + strName + ": ");
    if (nPos == std::string::npos) {
        return "-";
    }
    const size_t nValue = nPos + strName.size() + 4;
    return strHead.substr(nValue, strHead.find("\r\n", nValue) - nValue);
}

// The endpoint on an event loop whose clock the test moves: time-outs
// happen when the test says, and never while it waits for something else.
class MetricsServerTest : public ::testing::Test {
protected:
    void StartServer(CMetricsLimits limits = {}) {
        m_pServer = std::make_unique<CMetricsServer>(
            &m_loop,
            [this] {
                std::string strPage =
                    "lanvoy_requests_relayed_total " + std::to_string(++m_nPage) + "\n";
                return strPage + m_strPadding;
            },
            limits);
        CMetricsAddress address;
        std::string strError;
        ASSERT_TRUE(ParseMetricsAddress("127.0.0.1:1", &address, &strError)) << strError;
        reinterpret_cast<sockaddr_in*>(&address.addr)->sin_port = 0;  // any free port
        ASSERT_TRUE(m_pServer->Start(address, &strError)) << strError;
        ASSERT_NE(m_pServer->Port(), 0);
    }

    template <typename Fn>
    void PumpUntil(Fn fnDone) {
        ::PumpUntil(m_loop, fnDone);
    }
    bool ClosedWithin(int fd, int nMs) { return ::ClosedWithin(m_loop, fd, nMs); }
    // The loop's time, from now, at which the server closed fd, moving the
    // clock in steps of nStepMs up to nMaxMs; -1 where it stayed open.
    int64_t ClosedAfterMs(int fd, int64_t nMaxMs, int64_t nStepMs = 10) {
        if (IsClosed(fd)) {
            return 0;
        }
        for (int64_t nDone = nStepMs; nDone <= nMaxMs; nDone += nStepMs) {
            m_loop.AdvanceManualClock(&m_clock, nStepMs);
            if (IsClosed(fd)) {
                return nDone;
            }
        }
        return -1;
    }
    // Runs the loop until the server holds nCount connections and has read
    // what they sent.
    void WaitForConnections(unsigned nCount) {
        PumpUntil([&] { return m_pServer->ConnectionCount() == nCount; });
        ASSERT_EQ(m_pServer->ConnectionCount(), nCount);
        for (int i = 0; i < 3; ++i) {
            m_loop.RunOnce(0);
        }
    }

    // Sends strRequest from a thread of its own, while this thread runs the
    // event loop, and returns all the server sent back until it closed.
    std::string Exchange(const std::string& strRequest, const char* pszFrom = "127.0.0.1") {
        // The port is read before the thread starts, so the client works on copies and never
        // touches m_pServer while the event loop is using it.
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

    // One answer on fd, read on this thread while the loop runs: its head,
    // and as much body as its Content-Length says (none for a HEAD). *pEof:
    // whether the server closed the connection by the end of it.
    CReply ReadAnswer(int fd, bool bHead, bool* pEof) {
        std::string strGot;
        *pEof = false;
        const int64_t nStart = RealMs();
        while (RealMs() - nStart < 5000) {
            const size_t nEnd = strGot.find("\r\n\r\n");
            if (nEnd != std::string::npos) {
                const std::string strLength =
                    HeaderOf(strGot.substr(0, nEnd + 2), "Content-Length");
                const size_t nBody = bHead || strLength == "-" ? 0 : std::stoul(strLength);
                if (strGot.size() >= nEnd + 4 + nBody) {
                    break;
                }
            }
            // Never past this answer: the head a byte at a time, then its body.
            char aBuf[65536];
            size_t nWant = 1;
            if (nEnd != std::string::npos) {
                const std::string strLength =
                    HeaderOf(strGot.substr(0, nEnd + 2), "Content-Length");
                nWant = std::min<size_t>(sizeof aBuf, nEnd + 4 + std::stoul(strLength) - strGot.size());
            }
            const ssize_t n = recv(fd, aBuf, nWant, MSG_DONTWAIT);
            if (n > 0) {
                strGot.append(aBuf, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                *pEof = true;
                break;
            } else {
                m_loop.RunOnce(10);
            }
        }
        return Split(strGot);
    }

    std::string Page(int nPage) const {
        return "lanvoy_requests_relayed_total " + std::to_string(nPage) + "\n" + m_strPadding;
    }

    CManualClock m_clock;
    CEpollLoop m_loop{&m_clock};
    int m_nPage = 0;
    std::string m_strPadding;  // after the count on each page
    std::unique_ptr<CMetricsServer> m_pServer;
};

TEST(MetricsAddressTest, AcceptedAndRefusedForms) {
    // The refused ports cover what std::stoul alone would let through: it takes "+80" and " 80",
    // and reads "80x" as 80. "::1:9100" splits at its last colon into host "::1", which is no IPv4
    // address, and "[::1]:80:81" leaves the port "80:81", which is not all digits.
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
        // The binary address is turned back into text, so the family, the address and the port's
        // byte order are checked against the table independently of the parser.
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
    // "/metrics?name=x" matches because MHD hands the handler the path without its query. "POST
    // /other" expects 405 rather than 404 because the method is checked before the path. The HEAD
    // row has bPage false since no body is sent; it is counted separately below.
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
            // Serving the request has just raised m_nPage, so the body must carry its present
            // value: 1 for the first row, 2 for the second.
            EXPECT_EQ(reply.strBody,
                      "lanvoy_requests_relayed_total " + std::to_string(m_nPage) + "\n");
        }
        if (std::string(c.pszMethod) == "HEAD") {
            ++nPages;  // composed, for its length, but not sent
            EXPECT_EQ(reply.strBody, "");
            // The name and its space take 30 bytes, the counter one digit and the newline one,
            // which makes 32. HEAD is the third page composed; with ten or more before it the
            // length would be 33.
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
    // 100 KiB of filler against the default 16 KiB for one connection.
    const std::string strBig = "X-Filler: " + std::string(100 * 1024, 'a') + "\r\n";
    const CReply reply = Get("GET", "/metrics", strBig);
    // An empty status is accepted too: the server may close while the client is still sending, and
    // the resulting reset can discard the 431 before it is read.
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
            m_loop.AdvanceManualClock(&m_clock, 10);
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

// A connection that sends nothing more for the idle time is closed then,
// not before.
TEST_F(MetricsServerTest, IdleConnectionIsClosed) {
    CMetricsLimits limits;
    limits.nIdleSeconds = 1;
    StartServer(limits);
    const int fd = ConnectFrom(m_pServer->Port());
    ASSERT_GE(fd, 0);
    WriteAll(fd, "GET /metrics HTTP/1.1\r\n");
    WaitForConnections(1);
    EXPECT_EQ(ClosedAfterMs(fd, 5000), 1000);
    close(fd);
    EXPECT_EQ(m_nPage, 0);
    EXPECT_EQ(m_pServer->ConnectionCount(), 0u);
}

// The same in real time, on the steady clock: the loop's timer, not the
// test, closes the connection.
TEST(MetricsServerRealTimeTest, IdleConnectionIsClosed) {
    CEpollLoop loop;
    CMetricsLimits limits;
    limits.nIdleSeconds = 1;
    CMetricsServer server(
        &loop, [] { return std::string("page\n"); }, limits);
    CMetricsAddress address;
    std::string strError;
    ASSERT_TRUE(ParseMetricsAddress("127.0.0.1:1", &address, &strError)) << strError;
    reinterpret_cast<sockaddr_in*>(&address.addr)->sin_port = 0;
    ASSERT_TRUE(server.Start(address, &strError)) << strError;
    const int fd = ConnectFrom(server.Port());
    ASSERT_GE(fd, 0);
    WriteAll(fd, "GET /metrics HTTP/1.1\r\n");
    const int64_t nStart = RealMs();
    EXPECT_TRUE(ClosedWithin(loop, fd, 5000));
    EXPECT_GE(RealMs() - nStart, 900);
    close(fd);
    EXPECT_EQ(server.PagesServed(), 0u);
}

// Connections that fill the endpoint and go in one turn of its work, as
// their time-outs expire together, leave it listening and answering at
// once, with no time-out to wait for.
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
    WaitForConnections(4);
    m_loop.AdvanceManualClock(&m_clock, 1000);
    for (int fd : vHeld) {
        EXPECT_TRUE(IsClosed(fd));
        close(fd);
    }
    EXPECT_EQ(m_pServer->ConnectionCount(), 0u);
    const int64_t nStart = RealMs();
    EXPECT_EQ(Get("GET", "/metrics", "", "127.0.0.4").strStatus, "HTTP/1.1 200 OK");
    EXPECT_LT(RealMs() - nStart, 1000);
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
    WaitForConnections(1);
    int64_t nClosedMs = -1;
    for (int64_t nMs = 0; nMs <= 4000 && nClosedMs < 0; nMs += 200) {
        send(fdSlow, "X", 1, MSG_NOSIGNAL);
        const int64_t nAfter = ClosedAfterMs(fdSlow, 200, 200);
        nClosedMs = nAfter < 0 ? -1 : nMs + nAfter;
    }
    EXPECT_EQ(nClosedMs, 1000);
    close(fdSlow);
    EXPECT_EQ(m_nPage, 0);

    // Two scrapes on one connection, 0.7 s apart: the second comes 1.4 s
    // after the connection's start, yet within 1 s of the first answer.
    const int fd = ConnectFrom(nPort);
    ASSERT_GE(fd, 0);
    WaitForConnections(1);
    m_loop.AdvanceManualClock(&m_clock, 700);
    bool bEof = false;
    WriteAll(fd, "GET /metrics HTTP/1.1\r\nHost: relay\r\n\r\n");
    EXPECT_EQ(ReadAnswer(fd, false, &bEof).strBody, Page(1));
    EXPECT_FALSE(bEof);
    m_loop.AdvanceManualClock(&m_clock, 700);
    EXPECT_FALSE(IsClosed(fd));
    WriteAll(fd, "GET /metrics HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(ReadAnswer(fd, false, &bEof).strBody, Page(2));
    close(fd);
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
    CMetricsServer second(&m_loop, [] { return std::string(); });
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
    CMetricsServer third(&m_loop, [] { return std::string(); });
    EXPECT_FALSE(third.Start(address, &strError));
    EXPECT_EQ(strError, "Cannot assign requested address");
}

TEST(MetricsServerIPv6Test, ServesOnAnIPv6Address) {
    CEpollLoop loop;
    int nPage = 0;
    CMetricsServer server(&loop, [&nPage] { return "page " + std::to_string(++nPage) + "\n"; });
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
    PumpUntil(loop, [&] {
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    const CReply reply = Split(future.get());
    EXPECT_EQ(reply.strStatus, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.strBody, "page 1\n");
}

// How request heads are read: each sent whole on a connection of its own,
// the answer's status, whether it carries the page, and whether the
// connection is kept for the next request or closed once the answer is out.
TEST_F(MetricsServerTest, HeadsAndTheirAnswers) {
    StartServer();
    const struct {
        std::string strRequest;
        const char* pszStatus;  // after "HTTP/1.1 "
        bool bPage;             // the page, in the body or (HEAD) by its length
        bool bKept;
    } aCases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: relay\r\n\r\n", "200 OK", true, true},
        {"GET /metrics HTTP/1.1\r\n\r\n", "200 OK", true, true},
        {"GET /metrics HTTP/1.1\r\nConnection: Keep-Alive, Close\r\n\r\n", "200 OK", true, false},
        {"GET /metrics HTTP/1.0\r\n\r\n", "200 OK", true, false},
        {"GET /metrics HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "200 OK", true, true},
        // A later 1.x is read as 1.1; another major version is refused.
        {"GET /metrics HTTP/1.9\r\n\r\n", "200 OK", true, true},
        {"GET /metrics HTTP/2.0\r\n\r\n", "505 HTTP Version Not Supported", false, false},
        {"GET /metrics HTTP/0.9\r\n\r\n", "505 HTTP Version Not Supported", false, false},
        // Lines that end in a bare LF, and empty lines before a request.
        {"GET /metrics HTTP/1.1\nHost: relay\n\n", "200 OK", true, true},
        {"\r\n\nGET /metrics HTTP/1.1\r\nHost: relay\r\n\r\n", "200 OK", true, true},
        // The target's forms.
        {"GET /metrics?x HTTP/1.1\r\n\r\n", "200 OK", true, true},
        {"GET /%6detrics HTTP/1.1\r\n\r\n", "200 OK", true, true},
        {"GET http://h/metrics HTTP/1.1\r\n\r\n", "200 OK", true, true},
        {"GET HTTP://relay:9100/metrics?name=x HTTP/1.1\r\n\r\n", "200 OK", true, true},
        {"GET http://h HTTP/1.1\r\n\r\n", "404 Not Found", false, false},
        {"GET /metrics/ HTTP/1.1\r\n\r\n", "404 Not Found", false, false},
        {"GET /metrics%3Fx HTTP/1.1\r\n\r\n", "404 Not Found", false, false},
        {"GET /metrics#x HTTP/1.1\r\n\r\n", "404 Not Found", false, false},
        {"GET metrics HTTP/1.1\r\n\r\n", "400 Bad Request", false, false},
        {"GET * HTTP/1.1\r\n\r\n", "400 Bad Request", false, false},
        // Methods are case-sensitive: "get" is a method of its own.
        {"get /metrics HTTP/1.1\r\n\r\n", "405 Method Not Allowed", false, false},
        {"HEAD /metrics HTTP/1.1\r\n\r\n", "200 OK", true, true},
        {"HEAD /other HTTP/1.1\r\n\r\n", "404 Not Found", false, false},
        // A body, announced or chunked, is refused; so is a length that is
        // no number, and one too long for any integer is no way round that.
        {"GET /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "200 OK", true, true},
        {"GET /metrics HTTP/1.1\r\nContent-Length: 99999999999999999999999999\r\n\r\n",
         "400 Bad Request", false, false},
        {"GET /metrics HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "400 Bad Request", false, false},
        {"GET /metrics HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", "400 Bad Request", false, false},
        {"GET /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400 Bad Request",
         false, false},
        {"HEAD /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "400 Bad Request", false, false},
        // Malformed request lines.
        {"GET /metrics\r\n\r\n", "400 Bad Request", false, false},
        {"GET  /metrics HTTP/1.1\r\n\r\n", "400 Bad Request", false, false},
        {"GET /metrics HTTP/1.1 \r\n\r\n", "400 Bad Request", false, false},
        {"GET /metrics http/1.1\r\n\r\n", "400 Bad Request", false, false},
        {"GET /metrics HTTP/1\r\n\r\n", "400 Bad Request", false, false},
        {"GET /metrics HTTP/1.10\r\n\r\n", "400 Bad Request", false, false},
        {"G(T /metrics HTTP/1.1\r\n\r\n", "400 Bad Request", false, false},
        {Bytes("GET\0 /metrics HTTP/1.1\r\n\r\n"), "400 Bad Request", false, false},
        {"GET /met\x01rics HTTP/1.1\r\n\r\n", "400 Bad Request", false, false},
        // Malformed header lines: no colon, a space before it, a folded
        // line, a lone CR, a NUL; bytes above 0x7f in a value are taken.
        {"GET /metrics HTTP/1.1\r\nHost relay\r\n\r\n", "400 Bad Request", false, false},
        {"GET /metrics HTTP/1.1\r\nHost : relay\r\n\r\n", "400 Bad Request", false, false},
        {"GET /metrics HTTP/1.1\r\n: relay\r\n\r\n", "400 Bad Request", false, false},
        {"GET /metrics HTTP/1.1\r\nX-A: a\r\n b\r\n\r\n", "400 Bad Request", false, false},
        {"GET /metrics HTTP/1.1\r\nX-A: a\rb\r\n\r\n", "400 Bad Request", false, false},
        {Bytes("GET /metrics HTTP/1.1\r\nX-A: a\0b\r\n\r\n"), "400 Bad Request", false, false},
        {"GET /metrics HTTP/1.1\r\nX-A: caf\xc3\xa9\r\n\r\n", "200 OK", true, true},
    };
    int nPages = 0;
    for (const auto& c : aCases) {
        const std::string strWhat = ::testing::PrintToString(c.strRequest);
        const int fd = ConnectFrom(m_pServer->Port());
        ASSERT_GE(fd, 0);
        WriteAll(fd, c.strRequest);
        const bool bHead = c.strRequest.compare(0, 5, "HEAD ") == 0;
        bool bEof = false;
        const CReply reply = ReadAnswer(fd, bHead, &bEof);
        EXPECT_EQ(reply.strStatus, std::string("HTTP/1.1 ") + c.pszStatus) << strWhat;
        if (c.bPage) {
            ++nPages;
            EXPECT_EQ(HeaderOf(reply.strHead, "Content-Type"), METRICS_CONTENT_TYPE) << strWhat;
            EXPECT_EQ(HeaderOf(reply.strHead, "Content-Length"),
                      std::to_string(Page(nPages).size()))
                << strWhat;
            EXPECT_EQ(reply.strBody, bHead ? "" : Page(nPages)) << strWhat;
        } else if (bHead) {
            EXPECT_EQ(reply.strBody, "") << strWhat;
        } else {
            EXPECT_EQ(HeaderOf(reply.strHead, "Content-Length"),
                      std::to_string(reply.strBody.size()))
                << strWhat;
        }
        EXPECT_EQ(m_nPage, nPages) << strWhat;
        EXPECT_EQ(HeaderOf(reply.strHead, "Allow"),
                  std::string(c.pszStatus).compare(0, 3, "405") == 0 ? "GET, HEAD" : "-")
            << strWhat;
        // Said in the answer, and done.
        EXPECT_EQ(HeaderOf(reply.strHead, "Connection"),
                  !c.bKept                                             ? "close"
                  : c.strRequest.find("HTTP/1.0") != std::string::npos ? "keep-alive"
                                                                       : "-")
            << strWhat;
        EXPECT_EQ(bEof || ClosedWithin(fd, 100), !c.bKept) << strWhat;
        close(fd);
    }
}

// Requests sent one after the other without waiting for the answers are
// answered in order, each with its own page; a refusal among them closes
// the connection, and what came after it goes unanswered.
TEST_F(MetricsServerTest, PipelinedRequestsAreAnsweredInOrder) {
    StartServer();
    std::string strRaw = Exchange(
        "GET /metrics HTTP/1.1\r\nHost: relay\r\n\r\n"
        "HEAD /metrics HTTP/1.1\r\nHost: relay\r\n\r\n"
        "GET /metrics?x HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n\r\n");
    const std::string strOk = "HTTP/1.1 200 OK\r\n";
    ASSERT_EQ(strRaw.compare(0, strOk.size(), strOk), 0) << strRaw;
    const size_t nFirst = strRaw.find(Page(1));
    const size_t nSecond = strRaw.find(strOk, nFirst);
    const size_t nThird = strRaw.find(strOk, nSecond + 1);
    EXPECT_NE(nFirst, std::string::npos) << strRaw;
    EXPECT_NE(nSecond, std::string::npos) << strRaw;
    EXPECT_EQ(strRaw.find(Page(2)), std::string::npos) << strRaw;  // a HEAD's
    EXPECT_NE(nThird, std::string::npos) << strRaw;
    EXPECT_EQ(strRaw.substr(strRaw.size() - Page(3).size()), Page(3)) << strRaw;
    EXPECT_EQ(m_nPage, 3);

    strRaw = Exchange(
        "GET /metrics HTTP/1.1\r\nHost: relay\r\n\r\n"
        "GET /other HTTP/1.1\r\nHost: relay\r\n\r\n"
        "GET /metrics HTTP/1.1\r\nHost: relay\r\n\r\n");
    EXPECT_EQ(strRaw.compare(0, strOk.size(), strOk), 0) << strRaw;
    const size_t nRefusal = strRaw.find("HTTP/1.1 404 Not Found\r\n");
    EXPECT_GT(nRefusal, strRaw.find(Page(4))) << strRaw;
    EXPECT_EQ(strRaw.find("HTTP/1.1", nRefusal + 1), std::string::npos) << strRaw;
    EXPECT_EQ(m_nPage, 4);
}

// A client that sends many requests and reads none of the answers holds one
// answer at a time: pages stop being composed once the sockets' buffers are
// full, and are composed again, each in its turn, once the client reads.
TEST_F(MetricsServerTest, AReaderThatNeverReadsIsBounded) {
    m_strPadding = "# " + std::string(64 * 1024, 'p') + "\n";
    StartServer();
    constexpr int kRequests = 400;
    std::string strRequests;
    for (int i = 0; i < kRequests; ++i) {
        strRequests += "GET /metrics HTTP/1.1\r\nHost: relay\r\n\r\n";
    }
    const int fd = ConnectFrom(m_pServer->Port(), "127.0.0.1", 4096);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, strRequests));
    // 400 answers of 64 KiB are more than the sockets' buffers take.
    uint64_t nComposed = 0;
    for (int nSame = 0; nSame < 20;) {
        const int64_t nStart = RealMs();
        while (RealMs() - nStart < 10) {
            m_loop.RunOnce(1);
        }
        nSame = m_pServer->PagesServed() == nComposed ? nSame + 1 : 0;
        nComposed = m_pServer->PagesServed();
    }
    EXPECT_GT(nComposed, 0u);
    EXPECT_LT(nComposed, static_cast<uint64_t>(kRequests) / 2);
    EXPECT_EQ(m_pServer->ConnectionCount(), 1u);

    // Read now: every answer comes, in order.
    for (int i = 1; i <= kRequests; ++i) {
        bool bEof = false;
        const CReply reply = ReadAnswer(fd, false, &bEof);
        ASSERT_TRUE(reply.strBody == Page(i)) << "answer " << i << ": " << reply.strStatus << ", "
                                              << reply.strBody.size() << " bytes of body";
    }
    EXPECT_EQ(m_pServer->PagesServed(), static_cast<uint64_t>(kRequests));
    close(fd);
}

// Where a connection cannot be accepted for want of descriptors, the
// listening socket rests for a second of the loop's time rather than being
// spun on, and the waiting client is answered once there are descriptors
// again.
TEST_F(MetricsServerTest, AcceptRestsWhileDescriptorsLack) {
    StartServer();
    const int fdClient = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fdClient, 0);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 512);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> vFillers;
    for (int fd; (fd = dup(fdClient)) >= 0;) {
        vFillers.push_back(fd);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_pServer->Port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bConnected =
        connect(fdClient, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        WriteAll(fdClient, "GET /metrics HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n\r\n");
    for (int i = 0; i < 20; ++i) {
        m_loop.RunOnce(5);
    }
    const unsigned nWhileFull = m_pServer->ConnectionCount();
    // Resting, the loop waits rather than spins on the listening socket.
    const int64_t nStart = RealMs();
    m_loop.RunOnce(100);
    const int64_t nWaited = RealMs() - nStart;
    for (int fd : vFillers) {
        close(fd);
    }
    setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_TRUE(bConnected);
    EXPECT_EQ(nWhileFull, 0u);
    EXPECT_GE(nWaited, 90);
    m_loop.AdvanceManualClock(&m_clock, 999);
    EXPECT_EQ(m_pServer->ConnectionCount(), 0u);
    m_loop.AdvanceManualClock(&m_clock, 1);
    bool bEof = false;
    EXPECT_EQ(ReadAnswer(fdClient, false, &bEof).strBody, Page(1));
    close(fdClient);
}

}  // namespace

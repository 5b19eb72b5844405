#include "daemon/LogWriter.h"
#include "loop/EpollLoop.h"

#include <gtest/gtest.h>


#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Line(int n) {
    char aBuf[64];
    std::snprintf(aBuf, sizeof aBuf, "line %06d of the log, padded to forty\n", n);
    return aBuf;
}

// The two ends of an output whose reader the test controls.
struct COutput {
    const char* pszKind;
    int aFd[2] = {-1, -1};  // [0] read, [1] write

    bool Open() {
        if (std::string(pszKind) == "pipe") {
            if (pipe(aFd) != 0) {
                return false;
            }
            fcntl(aFd[1], F_SETPIPE_SZ, 4096);  // stalls sooner
            return true;
        }
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, aFd) != 0) {
            return false;
        }
        const int nSize = 4096;
        setsockopt(aFd[1], SOL_SOCKET, SO_SNDBUF, &nSize, sizeof nSize);
        return true;
    }
    void Close() {
        for (int& fd : aFd) {
            if (fd >= 0) {
                close(fd);
                fd = -1;
            }
        }
    }
    // Reads what is there now, without waiting.
    std::string ReadAvailable() {
        std::string strData;
        char aBuf[65536];
        while (true) {
            const ssize_t n = recv(aFd[0], aBuf, sizeof aBuf, MSG_DONTWAIT);
            if (n > 0) {
                strData.append(aBuf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == ENOTSOCK) {
                const int nFlags = fcntl(aFd[0], F_GETFL);
                fcntl(aFd[0], F_SETFL, nFlags | O_NONBLOCK);
                const ssize_t m = read(aFd[0], aBuf, sizeof aBuf);
                fcntl(aFd[0], F_SETFL, nFlags);
                if (m > 0) {
                    strData.append(aBuf, static_cast<size_t>(m));
                    continue;
                }
            }
            return strData;
        }
    }
};

std::vector<std::string> SplitLines(const std::string& strData) {
    std::vector<std::string> vLines;
    size_t nFrom = 0;
    while (nFrom < strData.size()) {
        const size_t nEnd = strData.find('\n', nFrom);
        if (nEnd == std::string::npos) {
            vLines.push_back(strData.substr(nFrom) + "<cut>");
            break;
        }
        vLines.push_back(strData.substr(nFrom, nEnd + 1 - nFrom));
        nFrom = nEnd + 1;
    }
    return vLines;
}

class LogWriterTest : public ::testing::TestWithParam<const char*> {};

// The reader stops reading while 4,000 lines (160 kB) are written through a
// 16 kB queue: no write waits, lines are dropped, and once the reader goes
// on the output holds the first lines whole and in order, one report of the
// drop, then the lines written after it.
TEST_P(LogWriterTest, AStalledReaderCostsLinesNeverTime) {
    COutput out{GetParam()};
    ASSERT_TRUE(out.Open());
    const int nOldFlags = fcntl(out.aFd[1], F_GETFL);
    {
        CEpollLoop loop;
        CLogWriter writer(&loop, out.aFd[1], 16 * 1024);
        EXPECT_NE(writer.Mode(), CLogWriter::EMode::DIRECT);
        // The shared description keeps its flags: a terminal shared with a
        // shell must not turn non-blocking under it.
        EXPECT_EQ(fcntl(out.aFd[1], F_GETFL), nOldFlags);
        std::vector<uint64_t> vReports;
        writer.SetDroppedReport([&](uint64_t n) {
            vReports.push_back(n);
            writer.Write("dropped " + std::to_string(n) + "\n");
        });

        alarm(20);  // a write that blocks ends the test here
        const int nLines = 4000;
        for (int i = 0; i < nLines; ++i) {
            writer.Write(Line(i));
        }
        alarm(0);
        EXPECT_GT(writer.DroppedLines(), 0u);
        EXPECT_LE(writer.QueuedBytes(), 16u * 1024);
        EXPECT_TRUE(vReports.empty());

        // The reader goes on; the event loop writes the queue out.
        std::string strOut;
        int64_t nStart = loop.NowMs();
        while (loop.NowMs() - nStart < 5000 && (writer.QueuedBytes() > 0 || vReports.empty())) {
            loop.RunOnce(10);
            strOut += out.ReadAvailable();
        }
        ASSERT_EQ(vReports.size(), 1u);
        writer.Write(Line(nLines));
        nStart = loop.NowMs();
        while (loop.NowMs() - nStart < 5000 && writer.QueuedBytes() > 0) {
            loop.RunOnce(10);
        }
        strOut += out.ReadAvailable();

        const std::vector<std::string> vLines = SplitLines(strOut);
        ASSERT_GE(vLines.size(), 3u);
        const size_t nKept = vLines.size() - 2;
        for (size_t i = 0; i < nKept; ++i) {
            ASSERT_EQ(vLines[i], Line(static_cast<int>(i))) << i;
        }
        EXPECT_EQ(vLines[nKept], "dropped " + std::to_string(vReports[0]) + "\n");
        EXPECT_EQ(nKept + vReports[0], static_cast<size_t>(nLines));
        EXPECT_EQ(vLines.back(), Line(nLines));
        EXPECT_EQ(writer.DroppedLines(), 0u);
        // The reported lines stay in the total that the metrics show.
        EXPECT_EQ(writer.DroppedLinesTotal(), vReports[0]);
    }
    out.Close();
}

// A reader that went away: writing goes on without a signal or an error,
// and the lines are discarded.
TEST_P(LogWriterTest, AReaderThatIsGoneIsNoFault) {
    COutput out{GetParam()};
    ASSERT_TRUE(out.Open());
    CEpollLoop loop;
    CLogWriter writer(&loop, out.aFd[1], 16 * 1024);
    close(out.aFd[0]);
    out.aFd[0] = -1;
    for (int i = 0; i < 100; ++i) {
        writer.Write(Line(i));
    }
    EXPECT_EQ(writer.Mode(), CLogWriter::EMode::BROKEN);
    EXPECT_EQ(writer.QueuedBytes(), 0u);
    out.Close();
}

INSTANTIATE_TEST_SUITE_P(Outputs, LogWriterTest, ::testing::Values("pipe", "socket"),
                         [](const auto& info) { return std::string(info.param); });

TEST(LogWriterFileTest, AFileTakesEveryLineAtOnce) {
    char aPath[] = "/tmp/lanvoy-logwriter-XXXXXX";
    const int fd = mkstemp(aPath);
    ASSERT_GE(fd, 0);
    std::string strWant;
    {
        CEpollLoop loop;
        CLogWriter writer(&loop, fd, 1024);
        EXPECT_EQ(writer.Mode(), CLogWriter::EMode::DIRECT);
        for (int i = 0; i < 200; ++i) {
            writer.Write(Line(i));
            strWant += Line(i);
        }
        EXPECT_EQ(writer.DroppedLines(), 0u);
    }
    std::string strGot(strWant.size() + 1, '\0');
    EXPECT_EQ(pread(fd, strGot.data(), strGot.size(), 0), static_cast<ssize_t>(strWant.size()));
    strGot.resize(strWant.size());
    EXPECT_EQ(strGot, strWant);
    close(fd);
    unlink(aPath);
}

}  // namespace

int main(int argc, char** argv) {
    // As in the relay: a reader that went away is an error code, not a signal.
    signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

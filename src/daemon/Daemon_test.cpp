// The headless relay's log list: what reaches standard output for each kind
// of output, the journal's stream told apart as the relay tells it.
#include "daemon/Daemon.h"
#include "loop/EpollLoop.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "console/ConsoleTexts.h"
#include "daemon/LogPriority.h"
#include "relay/Format.h"
#include "relay/RelayTexts.h"

namespace {

std::string ReadAvailable(int fd) {
    std::string strData;
    char aBuf[4096];
    ssize_t n;
    while ((n = recv(fd, aBuf, sizeof aBuf, MSG_DONTWAIT)) > 0) {
        strData.append(aBuf, static_cast<size_t>(n));
    }
    return strData;
}

TEST(StdoutLogListTest, TheJournalGetsNoTimeStampOtherOutputsTheWholeLine) {
    const std::string strStamp = "[2026-12-20 16:51:39] ";
    const std::string strRelayed = "Client [PC-01] -> -> -> Server [198.19.0.10]";
    const std::string strWarning = TEXT_READY_NO_SERVER;
    struct {
        bool bJournal;  // JOURNAL_STREAM names the output
        std::string strLine;
        std::string strWant;
    } const aCases[] = {
        {true, strStamp + strRelayed, strRelayed + "\n"},
        {true, strStamp + strWarning, JOURNAL_WARNING_PREFIX + strWarning + "\n"},
        // A stamped line whose text holds brackets of its own loses the stamp alone.
        {true, strStamp + "[x] y", "[x] y\n"},
        {false, strStamp + strRelayed, strStamp + strRelayed + "\n"},
        {false, strStamp + strWarning, strStamp + strWarning + "\n"},
    };
    for (const auto& c : aCases) {
        int aFd[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, aFd), 0);
        struct stat st;
        ASSERT_EQ(fstat(aFd[1], &st), 0);
        // The journal's stream as systemd names it; otherwise another one.
        const std::string strStream = std::to_string(st.st_dev) + ":" +
                                      std::to_string(c.bJournal ? st.st_ino : st.st_ino + 1);
        setenv("JOURNAL_STREAM", strStream.c_str(), 1);
        {
            CEpollLoop loop;
            CLogWriter writer(&loop, aFd[1]);
            const bool bJournal = IsJournalStream(aFd[1]);
            CLogStream log(
                [bJournal](const std::string& strLine, std::string* pOut) {
                    AppendStdoutLine(strLine, bJournal, pOut);
                },
                [&writer](const std::string& strBytes) { writer.Write(strBytes); });
            log.List()->AppendLine(c.strLine);
            EXPECT_EQ(ReadAvailable(aFd[0]), c.strWant) << c.strLine;
        }
        unsetenv("JOURNAL_STREAM");
        close(aFd[0]);
        close(aFd[1]);
    }
}

}  // namespace

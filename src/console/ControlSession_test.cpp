#include "console/ControlSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A session with answers from memory: a fixed status, a log tap over a
// list, and a set-server that takes what AcceptControlAddress takes and
// logs one line.
struct CSessionFixture {
    CMemoryLogList list;
    CControlLogTap tap{&list};
    std::vector<std::string> vApplied;
    CControlAnswers answers;
    CControlLimits limits;

    CSessionFixture() {
        answers.pTap = &tap;
        answers.fnStatus = [] {
            CControlStatus status;
            status.strServerText = "198.19.0.10";
            status.strSettings = "C:\\ProgramData\\Lanvoy\\Lanvoy.ini";
            status.vCounts = {"lanvoy_requests_total 3"};
            return status;
        };
        answers.fnSetServer = [this](const std::string& strAddress, std::string* pRefusal) {
            if (!AcceptControlAddress(strAddress, pRefusal)) {
                return false;
            }
            vApplied.push_back(strAddress);
            tap.AppendLine("SiteServer 地址: " + strAddress);
            return true;
        };
    }

    // Everything queued, taken out as a writer would.
    static std::string Drain(CControlSession* pSession, int64_t nNowMs = 0) {
        std::string str(pSession->Output(), pSession->Queued());
        pSession->Consumed(str.size(), nNowMs);
        return str;
    }
    void Feed(CControlSession* pSession, const std::string& str, int64_t nNowMs = 0) {
        pSession->Feed(str.data(), str.size(), nNowMs, answers);
    }
};

TEST(ControlSessionTest, GreetsAndAnswersEachRequestOfARole) {
    struct CCase {
        EControlRole eRole;
        std::string strRequest;
        std::string strReply;
        std::vector<std::string> vApplied;
    };
    const std::vector<CCase> vCases = {
        {EControlRole::READ, "set-server 198.19.0.20\n", "error denied\n", {}},
        {EControlRole::CHANGE,
         "set-server 198.19.0.256\n",
         "error invalid-address IP 地址无效,请重输!\n",
         {}},
        {EControlRole::CHANGE,
         "set-server 198.19.0.20\r\n",
         "log SiteServer 地址: 198.19.0.20\nok\n",
         {"198.19.0.20"}},
        {EControlRole::READ,
         "status 1\n",
         "server-text 198.19.0.10\nserver-address\nsettings C:\\ProgramData\\Lanvoy\\Lanvoy.ini\n"
         "uptime 0\nstatus-text\ncount lanvoy_requests_total 3\nlog earlier\nok\n",
         {}},
        {EControlRole::READ, "stat\n", "error unknown-request\n", {}},
        {EControlRole::READ, "follow\n", "ok\n", {}},
    };
    for (const CCase& c : vCases) {
        SCOPED_TRACE(c.strRequest);
        CSessionFixture f;
        f.tap.AppendLine("earlier");
        CControlSession session(c.eRole, f.limits, 0);
        EXPECT_EQ(CSessionFixture::Drain(&session), ComposeGreeting(c.eRole));
        f.Feed(&session, c.strRequest);
        EXPECT_EQ(CSessionFixture::Drain(&session), c.strReply);
        EXPECT_EQ(f.vApplied, c.vApplied);
        EXPECT_TRUE(session.WantsInput());
        EXPECT_FALSE(session.IsFinished());
    }
}

TEST(ControlSessionTest, AnOverLongRequestIsAnsweredTooLongAndEndsTheSession) {
    CSessionFixture f;
    CControlSession session(EControlRole::CHANGE, f.limits, 0);
    CSessionFixture::Drain(&session);
    // Split across reads, and without a line end: the bound is on what is
    // held, not on one read.
    const std::string strLong = "set-server " + std::string(CONTROL_REQUEST_LIMIT, '1');
    f.Feed(&session, strLong.substr(0, 300));
    EXPECT_EQ(session.Queued(), 0u);
    f.Feed(&session, strLong.substr(300));
    EXPECT_FALSE(session.WantsInput());
    EXPECT_TRUE(session.WasOverLong());
    EXPECT_FALSE(session.IsFinished());  // its answer waits
    f.Feed(&session, "status\n");        // nothing more is read
    EXPECT_EQ(CSessionFixture::Drain(&session), "error too-long\n");
    EXPECT_TRUE(session.IsFinished());
    EXPECT_TRUE(f.vApplied.empty());

    // A request of exactly the limit, line feed included, is one.
    CControlSession whole(EControlRole::READ, f.limits, 0);
    CSessionFixture::Drain(&whole);
    const std::string strPadded = "status" + std::string(CONTROL_REQUEST_LIMIT - 7, ' ') + "\n";
    f.Feed(&whole, strPadded);
    EXPECT_TRUE(whole.WantsInput());
    EXPECT_EQ(CSessionFixture::Drain(&whole), "error bad-argument\n");
}

TEST(ControlSessionTest, AFollowerWithAFullQueueSkipsLinesAndCountsThem) {
    CSessionFixture f;
    f.limits.nQueueBytes = 64;
    CControlSession session(EControlRole::READ, f.limits, 0);
    f.Feed(&session, "follow\n");
    CSessionFixture::Drain(&session);
    const std::string strLive = ComposeControlLine(CONTROL_KEY_LIVE, std::string(20, 'a'));
    EXPECT_TRUE(session.TakeLiveLine(strLive, 0));
    EXPECT_TRUE(session.TakeLiveLine(strLive, 0));
    EXPECT_FALSE(session.TakeLiveLine(strLive, 0));  // 3 x 26 bytes > 64
    EXPECT_FALSE(session.TakeLiveLine(strLive, 0));
    EXPECT_EQ(CSessionFixture::Drain(&session), strLive + strLive);
    EXPECT_TRUE(session.TakeLiveLine(strLive, 0));
    EXPECT_EQ(CSessionFixture::Drain(&session), "skipped 2\n" + strLive);
    // A session that does not follow takes none.
    CControlSession other(EControlRole::READ, f.limits, 0);
    EXPECT_FALSE(other.TakeLiveLine(strLive, 0));
}

TEST(ControlSessionTest, AReplyThatDoesNotFitFaultsTheSession) {
    CSessionFixture f;
    f.limits.nQueueBytes = 100;
    CControlSession session(EControlRole::READ, f.limits, 0);
    // The greeting waits unread; the status does not fit beside it.
    f.Feed(&session, "status\n");
    EXPECT_TRUE(session.IsFaulted());
    EXPECT_FALSE(session.WantsInput());
    EXPECT_EQ(session.Queued(), 0u);
}

TEST(ControlSessionTest, StalledAndIdleSessionsAreOverdue) {
    CSessionFixture f;
    f.limits.nStallMs = 100;
    f.limits.nIdleMs = 1000;
    // Output waiting since 0, nothing taken.
    CControlSession stalled(EControlRole::READ, f.limits, 0);
    EXPECT_FALSE(stalled.IsOverdue(99));
    EXPECT_TRUE(stalled.IsOverdue(100));
    // Taken at 50: the wait starts again.
    CControlSession taking(EControlRole::READ, f.limits, 0);
    taking.Consumed(3, 50);
    EXPECT_FALSE(taking.IsOverdue(149));
    // Nothing waits, but no request for the idle time.
    CControlSession idle(EControlRole::READ, f.limits, 0);
    CSessionFixture::Drain(&idle, 0);
    f.Feed(&idle, "status 0\n", 500);
    CSessionFixture::Drain(&idle, 500);
    EXPECT_FALSE(idle.IsOverdue(1499));
    EXPECT_TRUE(idle.IsOverdue(1500));
    // A follower is never idle.
    CControlSession follower(EControlRole::READ, f.limits, 0);
    f.Feed(&follower, "follow\n", 0);
    CSessionFixture::Drain(&follower, 0);
    EXPECT_FALSE(follower.IsOverdue(100000));
}

TEST(ControlSessionTest, FarewellsOfAClientNotTaken) {
    EXPECT_EQ(ComposeFarewell(EControlRole::DENIED, true), "lanvoy-control 1 denied\n");
    EXPECT_EQ(ComposeFarewell(EControlRole::READ, true), "lanvoy-control 1 read\nerror busy\n");
}

TEST(ControlSessionTest, TheStatusCarriesTheMetricsSamplesAndTheAddress) {
    CRelayStats stats;
    stats.strServerText = "siteserver.lan";
    stats.strServerAddress = "198.19.0.10";
    const CControlStatus status =
        ComposeControlStatus(stats, "1.2.3", "/etc/lanvoy/lanvoy.ini", 42, "客户包: 0 , 服务包: 0");
    EXPECT_EQ(status.strServerText, "siteserver.lan");
    EXPECT_EQ(status.strServerAddress, "198.19.0.10");
    EXPECT_EQ(status.strSettings, "/etc/lanvoy/lanvoy.ini");
    EXPECT_EQ(status.nUptimeSeconds, 42u);
    EXPECT_FALSE(status.vCounts.empty());
    for (const std::string& strCount : status.vCounts) {
        EXPECT_NE(strCount[0], '#') << strCount;
    }
}

}  // namespace

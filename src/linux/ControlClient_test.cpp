// The control channel's client against a fake relay on a Unix socket of the
// test's own: what each kind of answer (or none) comes to, and a live
// session's replies, live lines and end.
#include "linux/ControlClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/CommandLineLanguage.h"
#include "console/CommandLineTexts.h"
#include "linux/FakeControlService_test.h"
#include "loop/EpollLoop.h"
#include "settings/TempDir_test.h"

namespace {

class ControlClientTest : public CTempDirTest {
protected:
    void SetUp() override {
        CTempDirTest::SetUp();
        m_strPath = (m_dir / "lanvoyd.control").string();
    }
    // Runs the loop until fn holds, for at most two seconds.
    bool RunUntil(const std::function<bool()>& fn) {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!fn()) {
            if (std::chrono::steady_clock::now() > tEnd) {
                return false;
            }
            m_loop.RunOnce(10);
        }
        return true;
    }

    std::string m_strPath;
    CEpollLoop m_loop;
};

TEST_F(ControlClientTest, EachKindOfAnswerComesToItsOutcome) {
    struct {
        const char* pszName;
        const char* pszGreeting;  // null: nobody listens
        bool bRaw;
        EControlOutcome eWant;
        EControlRole eRole;
        const char* pszReason;  // FAILED
    } const aCases[] = {
        {"nobody there", nullptr, false, EControlOutcome::NOT_RUNNING, EControlRole::DENIED, ""},
        {"read", "read", false, EControlOutcome::ANSWERED, EControlRole::READ, ""},
        {"change", "change", false, EControlOutcome::ANSWERED, EControlRole::CHANGE, ""},
        {"denied", "denied", false, EControlOutcome::DENIED, EControlRole::DENIED, ""},
        // A newer version is spoken to as version 1.
        {"newer", "lanvoy-control 2 read", true, EControlOutcome::ANSWERED, EControlRole::READ, ""},
        {"not the protocol", "SSH-2.0-x", true, EControlOutcome::FAILED, EControlRole::DENIED,
         CLI_STATUS_BAD_ANSWER},
        {"silent", "", true, EControlOutcome::FAILED, EControlRole::DENIED, CLI_STATUS_NO_ANSWER},
    };
    CControlStatus status;
    status.strServerText = "198.19.0.10";
    status.strStatusText = "客户包: 1 , 服务包: 0";
    status.vLog = {"a", "b", "c"};
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        std::unique_ptr<CFakeService> pService;
        if (c.pszGreeting != nullptr) {
            pService = std::make_unique<CFakeService>(m_strPath, c.pszGreeting, c.bRaw);
            pService->SetStatus(status);
        }
        const CControlAnswer answer = AskControlStatus(m_strPath, 2, 300);
        EXPECT_EQ(answer.eOutcome, c.eWant);
        EXPECT_EQ(answer.eRole, c.eRole);
        EXPECT_EQ(answer.strReason, c.eWant == EControlOutcome::FAILED
                                        ? std::string(CommandLineText(c.pszReason))
                                        : std::string());
        if (c.eWant == EControlOutcome::ANSWERED) {
            EXPECT_EQ(answer.status.strServerText, "198.19.0.10");
            EXPECT_EQ(answer.status.strStatusText, "客户包: 1 , 服务包: 0");
            EXPECT_EQ(answer.status.vLog, (std::vector<std::string>{"b", "c"}));
            EXPECT_EQ(pService->Requests(), (std::vector<std::string>{"status 2"}));
        }
        pService.reset();
        std::remove(m_strPath.c_str());
    }
}

TEST_F(ControlClientTest, ASessionTellsRepliesFromLiveLinesAndEndsOnce) {
    CFakeService service(m_strPath, "change");
    CControlStatus status;
    status.strStatusText = "客户包: 0 , 服务包: 0";
    service.SetStatus(status);
    CControlAnswer answer;
    std::unique_ptr<CControlClient> pSession =
        CControlClient::Open(&m_loop, m_strPath, 5, 1000, &answer);
    ASSERT_NE(pSession, nullptr);
    EXPECT_EQ(pSession->Role(), EControlRole::CHANGE);
    EXPECT_EQ(answer.status.strStatusText, "客户包: 0 , 服务包: 0");

    std::vector<std::string> vLive;
    int nClosed = 0;
    pSession->Start(
        [&](const std::string& strLine, uint64_t nSkipped) {
            vLive.push_back(std::to_string(nSkipped) + ":" + strLine);
        },
        [&] { ++nClosed; });
    // The follow's "ok" is taken as its reply, not as anyone else's.
    ASSERT_TRUE(RunUntil([&] { return pSession->Waiting() == 0; }));

    // Live lines before, between and after replies go to the live handler;
    // each reply to the request it answers, in order.
    std::vector<std::string> vReplies;
    service.SetServerReply("log changed\nok\n");
    status.strStatusText = "客户包: 1 , 服务包: 0";
    service.SetStatus(status);
    service.Push("live one\nskipped 3\n");
    ASSERT_TRUE(pSession->SetServer("198.19.0.20", [&](const CControlReplyReader& r) {
        vReplies.push_back(r.IsOk() ? "set:" + r.LogLines().at(0) : "set:" + r.Error());
    }));
    ASSERT_TRUE(pSession->RequestStatus(0, [&](const CControlReplyReader& r) {
        vReplies.push_back("status:" + r.Status().strStatusText);
    }));
    ASSERT_TRUE(RunUntil([&] { return vReplies.size() == 2; }));
    service.Push("live two\n");
    ASSERT_TRUE(RunUntil([&] { return vLive.size() == 2; }));
    EXPECT_EQ(vReplies, (std::vector<std::string>{"set:changed", "status:客户包: 1 , 服务包: 0"}));
    EXPECT_EQ(vLive, (std::vector<std::string>{"0:one", "3:two"}));
    EXPECT_EQ(
        (service.Requests()),
        (std::vector<std::string>{"status 5", "follow", "set-server 198.19.0.20", "status 0"}));

    // A line past the limit ends the session: once, and nothing more is sent.
    service.Push("live " + std::string(CONTROL_LINE_LIMIT, 'x') + "\n");
    ASSERT_TRUE(RunUntil([&] { return nClosed > 0; }));
    EXPECT_FALSE(pSession->IsOpen());
    EXPECT_FALSE(pSession->RequestStatus(0, [](const CControlReplyReader&) {}));
    m_loop.RunOnce(10);
    EXPECT_EQ(nClosed, 1);
    EXPECT_EQ(vLive.size(), 2u);
}

TEST_F(ControlClientTest, ASessionEndsWhenTheRelayGoesAndDropsWhatWaits) {
    CFakeService service(m_strPath, "read");
    CControlAnswer answer;
    std::unique_ptr<CControlClient> pSession =
        CControlClient::Open(&m_loop, m_strPath, 0, 1000, &answer);
    ASSERT_NE(pSession, nullptr);
    int nClosed = 0;
    int nReplies = 0;
    pSession->Start([](const std::string&, uint64_t) {}, [&] { ++nClosed; });
    ASSERT_TRUE(RunUntil([&] { return pSession->Waiting() == 0; }));
    service.SetServerReply("");  // asked, never answered
    ASSERT_TRUE(
        pSession->SetServer("198.19.0.20", [&](const CControlReplyReader&) { ++nReplies; }));
    ASSERT_TRUE(RunUntil([&] { return service.Requests().size() == 3; }));
    service.CloseClient();
    ASSERT_TRUE(RunUntil([&] { return nClosed == 1; }));
    EXPECT_EQ(nReplies, 0);
    EXPECT_EQ(pSession->Waiting(), 0u);
    EXPECT_FALSE(pSession->IsOpen());
}

}  // namespace

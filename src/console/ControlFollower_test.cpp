#include "console/ControlFollower.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A session's lines as they come: the replies of two requests with live
// lines (and a skip) between and inside them.
TEST(ControlFollowerTest, TellsLiveLinesFromRepliesInTheOrderAsked) {
    CControlFollower follower;
    std::vector<std::string> vLive;
    follower.SetLive([&](const std::string& strLine, uint64_t nSkipped) {
        vLive.push_back(strLine + "/" + std::to_string(nSkipped));
    });
    std::vector<std::string> vReplies;
    follower.Expect([&](const CControlReplyReader& reply) {
        vReplies.push_back("status " + reply.Status().strStatusText + " " +
                           (reply.IsOk() ? "ok" : reply.Error()));
    });
    follower.Expect([&](const CControlReplyReader& reply) {
        vReplies.push_back("set " + (reply.IsOk() ? std::string("ok") : reply.Error()));
    });
    EXPECT_EQ(follower.Waiting(), 2u);
    const char* aLines[] = {
        "live first",
        "status-text 客户包: 1 , 服务包: 1",
        "skipped 3",
        "skipped 4",
        "live second",  // within a reply: a live line all the same
        "ok",
        "live third",
        "error invalid-address IP 地址无效,请重输!",
        "ok",  // answers nothing asked (a newer server's): ignored
        "",
    };
    for (const char* psz : aLines) {
        follower.Take(psz);
    }
    EXPECT_EQ(vLive, (std::vector<std::string>{"first/0", "second/7", "third/0"}));
    EXPECT_EQ(vReplies, (std::vector<std::string>{"status 客户包: 1 , 服务包: 1 ok",
                                                  "set invalid-address IP 地址无效,请重输!"}));
    EXPECT_EQ(follower.Waiting(), 0u);
}

TEST(ControlFollowerTest, ClearDropsWaitingRequestsWithoutTheirCallbacks) {
    CControlFollower follower;
    int nCalled = 0;
    follower.Expect([&](const CControlReplyReader&) { ++nCalled; });
    follower.Take("server-text 198.19.0.20");
    follower.Clear();
    follower.Take("ok");
    EXPECT_EQ(nCalled, 0);
    EXPECT_EQ(follower.Waiting(), 0u);
}

}  // namespace

#include "console/StatsRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// 2026-12-20 17:04:05 local time for any reading, noting what it was given.
class CFixedClock : public IClock {
public:
    int64_t Now() override { return 0; }
    bool ToLocalTime(int64_t nTime, CLocalTime* pLocal) override {
        m_nAsked = nTime;
        *pLocal = CLocalTime{2026, 12, 20, 17, 4, 5};
        return true;
    }
    // The seconds of the latest conversion, public so that the test can check the unit the clock
    // was given.
    int64_t m_nAsked = 0;
};

// A missing label gives a text no counter can produce, so the comparison fails with a readable
// message instead of dereferencing end().
std::string ValueOf(const std::vector<CStatsRow>& vRows, const std::string& strLabel) {
    auto it = std::find_if(vRows.begin(), vRows.end(),
                           [&](const CStatsRow& row) { return row.strLabel == strLabel; });
    return it != vRows.end() ? it->strValue : "<no row>";
}

TEST(StatsRowsTest, EveryCounterHasItsRowWithItsValue) {
    CRelayStats stats;
    stats.nRequestsRelayed = 2147483648u;
    stats.nAnswersRelayed = 7;
    stats.aDropped[RELAY_EP_CLIENT][RELAY_DROP_WRONG_PORT] = 1;
    stats.aDropped[RELAY_EP_SERVER][RELAY_DROP_NOT_SERVER] = 2;
    stats.aDropped[RELAY_EP_SERVER][RELAY_DROP_TOO_LONG] = 3;
    stats.aDropped[RELAY_EP_CLIENT][RELAY_DROP_LOOP] = 13;
    stats.aRequestsUnsent[RELAY_UNSENT_WAIT_EXPIRED] = 4;
    stats.nAnswersUnsentSendError = 5;
    stats.aKernelDrops[RELAY_EP_CLIENT] = 6;
    stats.aReceiveBufferBytes[RELAY_EP_SERVER] = 4194304;
    stats.vAnswerCopies = {{"eth1", 8}, {"eth2", 9}};
    stats.nLogLinesDropped = 10;
    stats.nLookupsResolved = 11;
    stats.nLookupsFailed = 12;
    stats.nLastAnswerRelayedMs = 1'797'786'245'123;
    CFixedClock clock;
    const std::vector<CStatsRow> vRows = ComposeStatsRows(stats, &clock);

    const std::pair<const char*, const char*> aExpected[] = {
        {"客户包 (已中转请求)", "2147483648"},
        {"服务包 (已中转应答)", "7"},
        {"丢弃 (客户端侧, 端口不符)", "1"},
        {"丢弃 (服务端侧, 端口不符)", "0"},
        {"丢弃 (服务端侧, 非服务端发出)", "2"},
        {"丢弃 (服务端侧, 数据包过长)", "3"},
        {"丢弃 (客户端侧, 空数据包)", "0"},
        {"丢弃 (客户端侧, 中转环路)", "13"},
        {"丢弃 (服务端侧, 中转环路)", "0"},
        {"未发出请求 (等待解析超时)", "4"},
        {"未发出请求 (发送出错)", "0"},
        {"未发出应答 (发送出错)", "5"},
        {"内核丢弃 (客户端侧)", "6"},
        {"接收缓冲区字节 (服务端侧)", "4194304"},
        {"应答副本 (eth1)", "8"},
        {"应答副本 (eth2)", "9"},
        {"丢弃的日志行", "10"},
        {"名称解析成功", "11"},
        {"名称解析失败", "12"},
        {"最近中转请求", "-"},
        {"最近中转应答", "2026-12-20 17:04:05"},
    };
    for (const auto& expected : aExpected) {
        EXPECT_EQ(ValueOf(vRows, expected.first), expected.second) << expected.first;
    }
    EXPECT_EQ(clock.m_nAsked, 1'797'786'245);  // seconds, for the local time
    // Every drop reason of both endpoints, the unsent, kernel drops, buffers,
    // copies and the rest: nothing left out for being zero.
    EXPECT_EQ(vRows.size(), 2u + 2 * RELAY_DROP_COUNT + RELAY_UNSENT_COUNT + 1 + 2 + 2 + 2 + 5);
    EXPECT_EQ(vRows[0].strLabel, "客户包 (已中转请求)");
}

TEST(StatsRowsTest, TheNotRelayedLineNamesOnlyTheNonZeroReasons) {
    CRelayStats stats;
    stats.nRequestsRelayed = 100;
    // Relayed requests alone are no loss: the result is fully empty, without even the line's
    // prefix.
    EXPECT_EQ(ComposeNotRelayedLine(stats), "");
    stats.aDropped[RELAY_EP_CLIENT][RELAY_DROP_WRONG_PORT] = 1;
    EXPECT_EQ(ComposeNotRelayedLine(stats), "未中转: 丢弃 (客户端侧, 端口不符) 1");
    // From here one counter of each further group is set; the items must come out as drops, unsent
    // requests, then kernel drops, with the zeros between them leaving no gap.
    stats.aDropped[RELAY_EP_SERVER][RELAY_DROP_NOT_SERVER] = 2;
    stats.aRequestsUnsent[RELAY_UNSENT_SEND_ERROR] = 3;
    stats.aKernelDrops[RELAY_EP_SERVER] = 4;
    EXPECT_EQ(ComposeNotRelayedLine(stats),
              "未中转: 丢弃 (客户端侧, 端口不符) 1, 丢弃 (服务端侧, 非服务端发出) 2, "
              "未发出请求 (发送出错) 3, 内核丢弃 (服务端侧) 4");
}

TEST(ServiceStatsRowsTest, TheServicesCountsUnderTheWindowsLabels) {
    CControlStatus status;
    status.strSettings = "/var/lib/lanvoy/lanvoy.ini";
    status.nUptimeSeconds = 3600;
    status.vCounts = {"lanvoy_dropped_total{endpoint=\"client\",reason=\"port\"} 4",
                      "lanvoy_answers_relayed_total 7", "no-value-here",
                      "lanvoy_requests_relayed_total 18446744073709551615"};
    std::vector<std::pair<std::string, std::string>> vGot;
    for (const CStatsRow& row : ComposeServiceStatsRows(status)) {
        vGot.emplace_back(row.strLabel, row.strValue);
    }
    // The two status counts first, wherever the page has them; a line that
    // is no sample is left out; no address yet reads "-".
    const std::vector<std::pair<std::string, std::string>> vWant = {
        {TEXT_STATS_REQUESTS, "18446744073709551615"},
        {TEXT_STATS_ANSWERS, "7"},
        {"lanvoy_dropped_total{endpoint=\"client\",reason=\"port\"}", "4"},
        {TEXT_STATS_SERVICE_SERVER, TEXT_STATS_NEVER},
        {TEXT_STATS_SERVICE_SETTINGS, "/var/lib/lanvoy/lanvoy.ini"},
        {TEXT_STATS_SERVICE_UPTIME, "3600"},
    };
    EXPECT_EQ(vGot, vWant);
    // Before the first count: both status counts still there, as 0.
    const std::vector<CStatsRow> vEmpty = ComposeServiceStatsRows({});
    ASSERT_GE(vEmpty.size(), 2u);
    EXPECT_EQ(vEmpty[0].strValue, "0");
    EXPECT_EQ(vEmpty[1].strValue, "0");
}

}  // namespace

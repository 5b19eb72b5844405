#include "console/StatsRows.h"

#include "relay/Format.h"

namespace {

// The cast gives %llu the exact type it expects; on 64-bit Linux uint64_t is unsigned long.
std::string Count(uint64_t n) {
    return FormatText("%llu", static_cast<unsigned long long>(n));
}

// Stamps are in milliseconds and the clock takes seconds, so 1797786245123 is asked as 1797786245.
// A stamp of zero or less, a null clock and a failed conversion all give "-"; local is read only
// after the conversion succeeded.
std::string TimeText(int64_t nUnixMs, IClock* pClock) {
    CLocalTime local;
    if (nUnixMs <= 0 || pClock == nullptr || !pClock->ToLocalTime(nUnixMs / 1000, &local)) {
        return TEXT_STATS_NEVER;
    }
    return FormatText(TEXT_STATS_TIME, local.nYear, local.nMonth, local.nDay, local.nHour,
                      local.nMinute, local.nSecond);
}

// Calls fn(label, value) for each drop and unsent counter, in row order.
template <typename Fn>
void ForEachNotRelayed(const CRelayStats& stats, Fn fn) {
    for (int e = 0; e < RELAY_EP_COUNT; ++e) {
        for (int r = 0; r < RELAY_DROP_COUNT; ++r) {
            fn(FormatText(TEXT_STATS_DROPPED, TEXT_STATS_ENDPOINTS[e], TEXT_STATS_DROP_REASONS[r]),
               stats.aDropped[e][r]);
        }
    }
    for (int r = 0; r < RELAY_UNSENT_COUNT; ++r) {
        fn(FormatText(TEXT_STATS_REQUESTS_UNSENT, TEXT_STATS_UNSENT_REASONS[r]),
           stats.aRequestsUnsent[r]);
    }
    // Answers have one unsent counter instead of an array by reason, so the send error word is
    // picked directly.
    fn(FormatText(TEXT_STATS_ANSWERS_UNSENT, TEXT_STATS_UNSENT_REASONS[RELAY_UNSENT_SEND_ERROR]),
       stats.nAnswersUnsentSendError);
    for (int e = 0; e < RELAY_EP_COUNT; ++e) {
        fn(FormatText(TEXT_STATS_KERNEL_DROPS, TEXT_STATS_ENDPOINTS[e]), stats.aKernelDrops[e]);
    }
}

}  // namespace

std::vector<CStatsRow> ComposeStatsRows(const CRelayStats& stats, IClock* pClock) {
    std::vector<CStatsRow> vRows;
    vRows.push_back({TEXT_STATS_REQUESTS, Count(stats.nRequestsRelayed)});
    vRows.push_back({TEXT_STATS_ANSWERS, Count(stats.nAnswersRelayed)});
    // Takes the label by value so that it can be moved into the row; zero counts are kept here,
    // unlike in ComposeNotRelayedLine.
    ForEachNotRelayed(stats, [&](std::string strLabel, uint64_t n) {
        vRows.push_back({std::move(strLabel), Count(n)});
    });
    for (int e = 0; e < RELAY_EP_COUNT; ++e) {
        vRows.push_back({FormatText(TEXT_STATS_RECEIVE_BUFFER, TEXT_STATS_ENDPOINTS[e]),
                         Count(stats.aReceiveBufferBytes[e])});
    }
    for (const auto& copies : stats.vAnswerCopies) {
        vRows.push_back(
            {FormatText(TEXT_STATS_ANSWER_COPIES, copies.first.c_str()), Count(copies.second)});
    }
    vRows.push_back({TEXT_STATS_LOG_LINES_DROPPED, Count(stats.nLogLinesDropped)});
    vRows.push_back({TEXT_STATS_LOOKUPS_RESOLVED, Count(stats.nLookupsResolved)});
    vRows.push_back({TEXT_STATS_LOOKUPS_FAILED, Count(stats.nLookupsFailed)});
    vRows.push_back({TEXT_STATS_LAST_REQUEST, TimeText(stats.nLastRequestRelayedMs, pClock)});
    vRows.push_back({TEXT_STATS_LAST_ANSWER, TimeText(stats.nLastAnswerRelayedMs, pClock)});
    return vRows;
}

std::string ComposeNotRelayedLine(const CRelayStats& stats) {
    std::string strItems;
    ForEachNotRelayed(stats, [&](const std::string& strLabel, uint64_t n) {
        if (n == 0) {
            return;
        }
        // Tested on the text built so far, not on the position: counts 1, 0, 4 give two items with
        // one comma between them.
        if (!strItems.empty()) {
            strItems += ", ";
        }
        strItems += strLabel + " " + Count(n);
    });
    return strItems.empty() ? std::string()
                            : FormatText(TEXT_STATS_NOT_RELAYED_LINE, strItems.c_str());
}

std::vector<CStatsRow> ComposeServiceStatsRows(const CControlStatus& status) {
    std::vector<CStatsRow> vRows{{TEXT_STATS_REQUESTS, "0"}, {TEXT_STATS_ANSWERS, "0"}};
    for (const std::string& strCount : status.vCounts) {
        // "name{labels} value": the value is the last word, and no label
        // text holds a space before it.
        const size_t nSpace = strCount.rfind(' ');
        if (nSpace == std::string::npos) {
            continue;
        }
        const std::string strName = strCount.substr(0, nSpace);
        const std::string strValue = strCount.substr(nSpace + 1);
        if (strName == "lanvoy_requests_relayed_total") {
            vRows[0].strValue = strValue;
        } else if (strName == "lanvoy_answers_relayed_total") {
            vRows[1].strValue = strValue;
        } else {
            vRows.push_back({strName, strValue});
        }
    }
    vRows.push_back({TEXT_STATS_SERVICE_SERVER,
                     status.strServerText.empty() ? TEXT_STATS_NEVER : status.strServerText});
    vRows.push_back({TEXT_STATS_SERVICE_SETTINGS, status.strSettings});
    vRows.push_back({TEXT_STATS_SERVICE_UPTIME, std::to_string(status.nUptimeSeconds)});
    return vRows;
}

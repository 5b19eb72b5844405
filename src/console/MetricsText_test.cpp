#include "console/MetricsText.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

// For ill-formed input the expected number of replacement characters is the number of bytes
// refused, since decoding moves on one byte at a time: the surrogate ED A0 80 gives three, because
// A0 and 80 cannot start a sequence either.
TEST(MetricsTextTest, LabelValuesAreEscapedAndValidUtf8) {
    const struct {
        // A std::string rather than a C string, so that the case with a zero byte inside keeps its
        // full length.
        std::string strIn;
        std::string strOut;
    } aCases[] = {
        {"siteserver.lan", "siteserver.lan"},
        {"", ""},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"two\nlines", "two\\nlines"},
        {"\\n", "\\\\n"},  // a backslash and an n, not a line feed
        {"tab\tcr\r", "tab\tcr\r"},
        {"服务器", "服务器"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        // The GBK bytes of 测试: no UTF-8 sequence among them.
        {"\xB2\xE2\xCA\xD4", kBad + kBad + kBad + kBad},
        {"ab\xE6\x9C", "ab" + kBad + kBad},               // cut short at the end
        {"\xC0\xAF", kBad + kBad},                        // overlong '/'
        {"\xED\xA0\x80", kBad + kBad + kBad},             // a surrogate
        {"\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},  // past U+10FFFF
        {"\xFF\"", kBad + "\\\""},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : aCases) {
        EXPECT_EQ(EscapeLabelValue(c.strIn), c.strOut) << c.strIn;
    }
}

// The page of a relay that counted nothing yet, in full: every family with
// its help and type, every fixed label value with 0.
TEST(MetricsTextTest, ZeroSnapshotPage) {
    const std::string strWant =
        "# HELP lanvoy_requests_relayed_total Requests relayed from the clients to the server.\n"
        "# TYPE lanvoy_requests_relayed_total counter\n"
        "lanvoy_requests_relayed_total 0\n"
        "# HELP lanvoy_answers_relayed_total Answers relayed from the server to the clients.\n"
        "# TYPE lanvoy_answers_relayed_total counter\n"
        "lanvoy_answers_relayed_total 0\n"
        "# HELP lanvoy_datagrams_dropped_total Datagrams read but not relayed, by endpoint and "
        "reason.\n"
        "# TYPE lanvoy_datagrams_dropped_total counter\n"
        "lanvoy_datagrams_dropped_total{endpoint=\"client\",reason=\"wrong_port\"} 0\n"
        "lanvoy_datagrams_dropped_total{endpoint=\"client\",reason=\"too_long\"} 0\n"
        "lanvoy_datagrams_dropped_total{endpoint=\"client\",reason=\"empty\"} 0\n"
        "lanvoy_datagrams_dropped_total{endpoint=\"client\",reason=\"own\"} 0\n"
        "lanvoy_datagrams_dropped_total{endpoint=\"client\",reason=\"no_server\"} 0\n"
        "lanvoy_datagrams_dropped_total{endpoint=\"client\",reason=\"not_server\"} 0\n"
        "lanvoy_datagrams_dropped_total{endpoint=\"client\",reason=\"server_leg\"} 0\n"
        "lanvoy_datagrams_dropped_total{endpoint=\"client\",reason=\"loop\"} 0\n"
        "lanvoy_datagrams_dropped_total{endpoint=\"server\",reason=\"wrong_port\"} 0\n"
        "lanvoy_datagrams_dropped_total{endpoint=\"server\",reason=\"too_long\"} 0\n"
        "lanvoy_datagrams_dropped_total{endpoint=\"server\",reason=\"empty\"} 0\n"
        "lanvoy_datagrams_dropped_total{endpoint=\"server\",reason=\"own\"} 0\n"
        "lanvoy_datagrams_dropped_total{endpoint=\"server\",reason=\"no_server\"} 0\n"
        "lanvoy_datagrams_dropped_total{endpoint=\"server\",reason=\"not_server\"} 0\n"
        "lanvoy_datagrams_dropped_total{endpoint=\"server\",reason=\"server_leg\"} 0\n"
        "lanvoy_datagrams_dropped_total{endpoint=\"server\",reason=\"loop\"} 0\n"
        "# HELP lanvoy_requests_unsent_total Requests counted as relayed that did not leave, by "
        "reason.\n"
        "# TYPE lanvoy_requests_unsent_total counter\n"
        "lanvoy_requests_unsent_total{reason=\"unresolved\"} 0\n"
        "lanvoy_requests_unsent_total{reason=\"wait_expired\"} 0\n"
        "lanvoy_requests_unsent_total{reason=\"send_error\"} 0\n"
        "# HELP lanvoy_answers_unsent_total Answers counted as relayed that did not leave, by "
        "reason.\n"
        "# TYPE lanvoy_answers_unsent_total counter\n"
        "lanvoy_answers_unsent_total{reason=\"send_error\"} 0\n"
        "# HELP lanvoy_answer_copies_total Answer copies sent, by the client interface they left "
        "by.\n"
        "# TYPE lanvoy_answer_copies_total counter\n"
        "# HELP lanvoy_kernel_drops_total Datagrams the kernel dropped before the relay read "
        "them, by endpoint.\n"
        "# TYPE lanvoy_kernel_drops_total counter\n"
        "lanvoy_kernel_drops_total{endpoint=\"client\"} 0\n"
        "lanvoy_kernel_drops_total{endpoint=\"server\"} 0\n"
        "# HELP lanvoy_log_lines_dropped_total Log lines left out because the log output did "
        "not take them.\n"
        "# TYPE lanvoy_log_lines_dropped_total counter\n"
        "lanvoy_log_lines_dropped_total 0\n"
        "# HELP lanvoy_name_lookups_total Lookups of the server's host name, by result.\n"
        "# TYPE lanvoy_name_lookups_total counter\n"
        "lanvoy_name_lookups_total{result=\"resolved\"} 0\n"
        "lanvoy_name_lookups_total{result=\"failed\"} 0\n"
        "# HELP lanvoy_last_request_relayed_timestamp_seconds Unix time of the last relayed "
        "request, 0 before the first.\n"
        "# TYPE lanvoy_last_request_relayed_timestamp_seconds gauge\n"
        "lanvoy_last_request_relayed_timestamp_seconds 0\n"
        "# HELP lanvoy_last_answer_relayed_timestamp_seconds Unix time of the last relayed "
        "answer, 0 before the first.\n"
        "# TYPE lanvoy_last_answer_relayed_timestamp_seconds gauge\n"
        "lanvoy_last_answer_relayed_timestamp_seconds 0\n"
        "# HELP lanvoy_receive_buffer_bytes The receive buffer size the kernel granted, by "
        "endpoint.\n"
        "# TYPE lanvoy_receive_buffer_bytes gauge\n"
        "lanvoy_receive_buffer_bytes{endpoint=\"client\"} 0\n"
        "lanvoy_receive_buffer_bytes{endpoint=\"server\"} 0\n"
        "# HELP lanvoy_server_info The server address text in service and the address it "
        "stands for.\n"
        "# TYPE lanvoy_server_info gauge\n"
        "lanvoy_server_info{text=\"\",address=\"\"} 1\n"
        "# HELP lanvoy_build_info The version of the running relay.\n"
        "# TYPE lanvoy_build_info gauge\n"
        "lanvoy_build_info{version=\"6.1.2.8\"} 1\n";
    EXPECT_EQ(RenderMetricsText(CRelayStats{}, "6.1.2.8"), strWant);
}

// The line feed that ends the page adds no empty entry, so the count of samples further down is
// not one too high.
std::vector<std::string> Lines(const std::string& strPage) {
    std::vector<std::string> v;
    std::istringstream in(strPage);
    for (std::string strLine; std::getline(in, strLine);) {
        v.push_back(strLine);
    }
    return v;
}

// Every field of the snapshot lands in its own sample: each gets a value no
// other field has, and each expected line appears exactly once.
TEST(MetricsTextTest, EveryFieldInItsOwnSample) {
    CRelayStats stats;
    // Raised before each use, so the values start at 101 and no two counts share one; a count
    // written to the wrong sample then shows as a wanted line that is missing.
    uint64_t n = 100;
    stats.nRequestsRelayed = ++n;
    stats.nAnswersRelayed = ++n;
    // The request count must stay the first entry: it is replaced by index further down.
    std::vector<std::string> vWant = {"lanvoy_requests_relayed_total 101",
                                      "lanvoy_answers_relayed_total 102"};
    // Bounded by the same constants as the renderer's loops, so a new endpoint or reason is
    // covered without a change here. With two endpoints and seven reasons the values run from 103
    // to 116.
    for (int e = 0; e < RELAY_EP_COUNT; ++e) {
        for (int r = 0; r < RELAY_DROP_COUNT; ++r) {
            stats.aDropped[e][r] = ++n;
            vWant.push_back(std::string("lanvoy_datagrams_dropped_total{endpoint=\"") +
                            RELAY_EP_NAMES[e] + "\",reason=\"" + RELAY_DROP_NAMES[r] + "\"} " +
                            std::to_string(n));
        }
    }
    for (int r = 0; r < RELAY_UNSENT_COUNT; ++r) {
        stats.aRequestsUnsent[r] = ++n;
        vWant.push_back(std::string("lanvoy_requests_unsent_total{reason=\"") +
                        RELAY_UNSENT_NAMES[r] + "\"} " + std::to_string(n));
    }
    stats.nAnswersUnsentSendError = ++n;
    vWant.push_back("lanvoy_answers_unsent_total{reason=\"send_error\"} " + std::to_string(n));
    for (int e = 0; e < RELAY_EP_COUNT; ++e) {
        stats.aKernelDrops[e] = ++n;
        vWant.push_back(std::string("lanvoy_kernel_drops_total{endpoint=\"") + RELAY_EP_NAMES[e] +
                        "\"} " + std::to_string(n));
    }
    for (int e = 0; e < RELAY_EP_COUNT; ++e) {
        stats.aReceiveBufferBytes[e] = ++n;
        vWant.push_back(std::string("lanvoy_receive_buffer_bytes{endpoint=\"") + RELAY_EP_NAMES[e] +
                        "\"} " + std::to_string(n));
    }
    stats.nLogLinesDropped = ++n;
    vWant.push_back("lanvoy_log_lines_dropped_total " + std::to_string(n));
    stats.nLookupsResolved = ++n;
    vWant.push_back("lanvoy_name_lookups_total{result=\"resolved\"} " + std::to_string(n));
    stats.nLookupsFailed = ++n;
    vWant.push_back("lanvoy_name_lookups_total{result=\"failed\"} " + std::to_string(n));
    // Braced lists are evaluated from left to right, so eth0 gets the raised n and eth2 the value
    // after it. n itself is raised only once, which is why the second wanted line below adds 1
    // again.
    stats.vAnswerCopies = {{"eth0", ++n}, {"eth2", n + 1}};
    vWant.push_back("lanvoy_answer_copies_total{interface=\"eth0\"} " + std::to_string(n));
    vWant.push_back("lanvoy_answer_copies_total{interface=\"eth2\"} " + std::to_string(n + 1));
    // One time ends in 123 and the other in 005, so milliseconds printed without padding would
    // show.
    stats.nLastRequestRelayedMs = 1766252163123;
    stats.nLastAnswerRelayedMs = 1766252164005;
    vWant.push_back("lanvoy_last_request_relayed_timestamp_seconds 1766252163.123");
    vWant.push_back("lanvoy_last_answer_relayed_timestamp_seconds 1766252164.005");
    // Text and address differ, so that swapped labels would show.
    stats.strServerText = "siteserver.lan";
    stats.strServerAddress = "198.19.0.10";
    vWant.push_back("lanvoy_server_info{text=\"siteserver.lan\",address=\"198.19.0.10\"} 1");
    stats.nRequestsRelayed = UINT64_MAX;  // the largest count prints in full
    vWant[0] = "lanvoy_requests_relayed_total 18446744073709551615";

    const std::vector<std::string> vGot = Lines(RenderMetricsText(stats, "6.1.2.8"));
    // A multiset, since a plain set would hide a line printed twice; the order of the page is not
    // checked here.
    std::multiset<std::string> got(vGot.begin(), vGot.end());
    for (const std::string& strLine : vWant) {
        EXPECT_EQ(got.count(strLine), 1u) << strLine;
    }
    // Nothing else but the comments and build_info.
    size_t nSamples = 0;
    for (const std::string& strLine : vGot) {
        nSamples += strLine[0] != '#' ? 1 : 0;
    }
    // With each wanted line found once, an equal count proves that no further sample is on the
    // page; the 1 added is lanvoy_build_info.
    EXPECT_EQ(nSamples, vWant.size() + 1);
}

// Each family is declared by one # HELP and then one # TYPE line before its
// first sample, and its samples stand together.
TEST(MetricsTextTest, FamiliesAreDeclaredOnceBeforeTheirSamples) {
    CRelayStats stats;
    // Two interfaces, so that this family has samples at all and more than one to keep together.
    stats.vAnswerCopies = {{"eth0", 1}, {"eth1", 2}};
    std::map<std::string, int> declared;  // 1: help seen, 2: type seen too
    // Holds each name whose samples have begun, the current one included; a name that comes back
    // after another is already here, so its insert reports false and the test fails.
    std::set<std::string> closed;
    std::string strCurrent;
    for (const std::string& strLine : Lines(RenderMetricsText(stats, "6.1.2.8"))) {
        std::istringstream in(strLine);
        std::string strA, strB;
        in >> strA >> strB;
        if (strA == "#") {
            std::string strName;
            in >> strName;
            EXPECT_TRUE(strB == "HELP" || strB == "TYPE") << strLine;
            // operator[] starts an unseen name at 0: HELP expects 0 and raises it to 1, TYPE
            // expects 1 and raises it to 2, so a repeated line or a swapped pair fails.
            EXPECT_EQ(declared[strName], strB == "HELP" ? 0 : 1) << strLine;
            ++declared[strName];
            // For a HELP line this is only the first word of the help text and goes unused.
            std::string strType;
            in >> strType;
            // The length is tested first because size() - 6 would wrap around for a shorter name;
            // six is the length of the suffix.
            const bool bTotal =
                strName.size() > 6 && strName.substr(strName.size() - 6) == "_total";
            if (strB == "TYPE") {
                EXPECT_EQ(strType, bTotal ? "counter" : "gauge") << strLine;
            }
            continue;
        }
        // The name ends at the brace if the sample has labels, else at the blank before the value.
        const std::string strName = strLine.substr(0, strLine.find_first_of("{ "));
        // operator[] also records a name that was not declared, so it would turn up in the final
        // comparison of names as well.
        EXPECT_EQ(declared[strName], 2) << strLine;
        if (strName != strCurrent) {
            EXPECT_TRUE(closed.insert(strName).second) << "samples apart: " << strLine;
            strCurrent = strName;
        }
    }
    const std::set<std::string> want = {"lanvoy_requests_relayed_total",
                                        "lanvoy_answers_relayed_total",
                                        "lanvoy_datagrams_dropped_total",
                                        "lanvoy_requests_unsent_total",
                                        "lanvoy_answers_unsent_total",
                                        "lanvoy_answer_copies_total",
                                        "lanvoy_kernel_drops_total",
                                        "lanvoy_log_lines_dropped_total",
                                        "lanvoy_name_lookups_total",
                                        "lanvoy_last_request_relayed_timestamp_seconds",
                                        "lanvoy_last_answer_relayed_timestamp_seconds",
                                        "lanvoy_receive_buffer_bytes",
                                        "lanvoy_server_info",
                                        "lanvoy_build_info"};
    std::set<std::string> got;
    // Taken from the declarations, so a family counts here even if it has no sample.
    for (const auto& [strName, nSeen] : declared) {
        got.insert(strName);
    }
    EXPECT_EQ(got, want);
}

// Checks that the renderer escapes what it takes from the snapshot, the server text and the
// interface names, not just that EscapeLabelValue works by itself.
TEST(MetricsTextTest, LabelValuesOfTheSnapshotAreEscaped) {
    CRelayStats stats;
    // Holds the three characters that need escaping; a line feed left as it is would split the
    // sample over two lines.
    stats.strServerText = "a\"b\\c\nd";
    stats.vAnswerCopies = {{"\xB2\xE2", 3}};
    const std::string strPage = RenderMetricsText(stats, "6.1.2.8");
    EXPECT_NE(strPage.find("lanvoy_server_info{text=\"a\\\"b\\\\c\\nd\",address=\"\"} 1\n"),
              std::string::npos)
        << strPage;
    EXPECT_NE(strPage.find("lanvoy_answer_copies_total{interface=\"" + kBad + kBad + "\"} 3\n"),
              std::string::npos)
        << strPage;
}

TEST(MetricsTextTest, TimesBeforeTheFirstAndOddMilliseconds) {
    // 5 gives quotient 0 and remainder 5, padded to 0.005, and 1000 keeps its zeros as 1.000; 0
    // and -5 both take the early return and give a bare 0.
    const struct {
        int64_t nMs;
        const char* pszWant;
    } aCases[] = {
        {0, "0"}, {-5, "0"}, {5, "0.005"}, {1000, "1.000"}, {1766252163999, "1766252163.999"}};
    for (const auto& c : aCases) {
        CRelayStats stats;
        stats.nLastAnswerRelayedMs = c.nMs;
        const std::string strPage = RenderMetricsText(stats, "6.1.2.8");
        // The line feeds on both sides pin the whole line: without the last one, the wanted 0
        // would also be found in 0.005.
        EXPECT_NE(strPage.find(std::string("\nlanvoy_last_answer_relayed_timestamp_seconds ") +
                               c.pszWant + "\n"),
                  std::string::npos)
            << c.nMs;
    }
}

}  // namespace

#include "console/ControlProtocol.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CRequestCase {
    const char* pszLine;
    EControlRequest eKind;
    int nLines;
    const char* pszAddress;
    const char* pszError;  // for INVALID
};

TEST(ControlProtocolTest, ParsesEveryRequestAndRefusesTheRest) {
    const CRequestCase aCases[] = {
        {"status", EControlRequest::STATUS, CONTROL_LOG_LINES_DEFAULT, "", ""},
        {"status\r", EControlRequest::STATUS, CONTROL_LOG_LINES_DEFAULT, "", ""},
        {"status 0", EControlRequest::STATUS, 0, "", ""},
        {"status 200", EControlRequest::STATUS, 200, "", ""},
        {"status 007", EControlRequest::STATUS, 7, "", ""},
        {"follow", EControlRequest::FOLLOW, CONTROL_LOG_LINES_DEFAULT, "", ""},
        {"set-server 198.19.0.20", EControlRequest::SET_SERVER, CONTROL_LOG_LINES_DEFAULT,
         "198.19.0.20", ""},
        // The address is judged by the relay, not here: any one word goes.
        {"set-server 198.19.0.256", EControlRequest::SET_SERVER, CONTROL_LOG_LINES_DEFAULT,
         "198.19.0.256", ""},
        {"set-server 服务器", EControlRequest::SET_SERVER, CONTROL_LOG_LINES_DEFAULT, "服务器", ""},
        {"status 201", EControlRequest::INVALID, 0, "", CONTROL_ERROR_ARGUMENT},
        {"status 1000", EControlRequest::INVALID, 0, "", CONTROL_ERROR_ARGUMENT},
        {"status -1", EControlRequest::INVALID, 0, "", CONTROL_ERROR_ARGUMENT},
        {"status +5", EControlRequest::INVALID, 0, "", CONTROL_ERROR_ARGUMENT},
        {"status 5 6", EControlRequest::INVALID, 0, "", CONTROL_ERROR_ARGUMENT},
        {"status  5", EControlRequest::INVALID, 0, "", CONTROL_ERROR_ARGUMENT},
        {"status ", EControlRequest::INVALID, 0, "", CONTROL_ERROR_ARGUMENT},
        {"follow now", EControlRequest::INVALID, 0, "", CONTROL_ERROR_ARGUMENT},
        {"set-server", EControlRequest::INVALID, 0, "", CONTROL_ERROR_ARGUMENT},
        {"set-server 1.2.3.4 5.6.7.8", EControlRequest::INVALID, 0, "", CONTROL_ERROR_ARGUMENT},
        {"", EControlRequest::INVALID, 0, "", CONTROL_ERROR_UNKNOWN},
        {"\r", EControlRequest::INVALID, 0, "", CONTROL_ERROR_UNKNOWN},
        {" status", EControlRequest::INVALID, 0, "", CONTROL_ERROR_ARGUMENT},
        {"STATUS", EControlRequest::INVALID, 0, "", CONTROL_ERROR_UNKNOWN},
        {"stats", EControlRequest::INVALID, 0, "", CONTROL_ERROR_UNKNOWN},
        {"status\t5", EControlRequest::INVALID, 0, "", CONTROL_ERROR_UNKNOWN},
        {"set-server 1.2.3.4\r\r", EControlRequest::INVALID, 0, "", CONTROL_ERROR_UNKNOWN},
        {"set-server \xff", EControlRequest::INVALID, 0, "", CONTROL_ERROR_UNKNOWN},
        {"set-server \xc0\xae", EControlRequest::INVALID, 0, "", CONTROL_ERROR_UNKNOWN},
    };
    for (const CRequestCase& c : aCases) {
        SCOPED_TRACE(c.pszLine);
        const CControlRequest request = ParseControlRequest(c.pszLine);
        EXPECT_EQ(request.eKind, c.eKind);
        if (c.eKind == EControlRequest::INVALID) {
            EXPECT_STREQ(request.pszError, c.pszError);
        } else {
            EXPECT_EQ(request.nLines, c.nLines);
            EXPECT_EQ(request.strAddress, c.pszAddress);
        }
    }
    // A NUL within the line is a control character too.
    EXPECT_EQ(ParseControlRequest(std::string_view("status\0", 7)).eKind, EControlRequest::INVALID);
}

TEST(ControlProtocolTest, ClientRequestsParseBack) {
    EXPECT_EQ(ParseControlRequest(ComposeStatusRequest(5).substr(0, 8)).nLines, 5);
    std::string strLine = ComposeSetServerRequest("198.19.0.20");
    ASSERT_EQ(strLine.back(), '\n');
    strLine.pop_back();
    EXPECT_EQ(ParseControlRequest(strLine).strAddress, "198.19.0.20");
    EXPECT_EQ(ComposeFollowRequest(), "follow\n");
}

struct CSafeCase {
    std::string strIn;
    size_t nMax;
    std::string strOut;
};

TEST(ControlProtocolTest, LineSafeTextKeepsOneValidLineWithinItsBound) {
    const CSafeCase aCases[] = {
        {"plain", 100, "plain"},
        {"a\nb\rc\td", 100, "a b c d"},
        {std::string("a\0b", 3), 100, "a b"},
        {"x\x7fy", 100, "x y"},
        {"\xff\xfe", 100, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xed\xa0\x80", 100, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"中转", 6, "中转"},
        {"中转", 5, "中"},  // never half a character
        {"中转", 2, ""},
        {"abc", 0, ""},
        {"ab\xff", 3, "ab"},  // U+FFFD takes three bytes, more than is left
    };
    for (const CSafeCase& c : aCases) {
        SCOPED_TRACE(c.strIn);
        EXPECT_EQ(LineSafeText(c.strIn, c.nMax), c.strOut);
    }
}

TEST(ControlProtocolTest, ComposedLinesFitTheLimit) {
    EXPECT_EQ(ComposeControlLine("settings", "/var/lib/lanvoy/lanvoy.ini"),
              "settings /var/lib/lanvoy/lanvoy.ini\n");
    EXPECT_EQ(ComposeControlLine("server-text", ""), "server-text\n");
    const std::string strLine = ComposeControlLine("log", std::string(10000, 'x') + "\nmore");
    EXPECT_EQ(strLine.size(), CONTROL_LINE_LIMIT);
    EXPECT_EQ(strLine.find('\n'), CONTROL_LINE_LIMIT - 1);
    EXPECT_EQ(ComposeError(CONTROL_ERROR_DENIED), "error denied\n");
    EXPECT_EQ(ComposeError(CONTROL_ERROR_INVALID_ADDRESS, "IP 地址无效,请重输!"),
              "error invalid-address IP 地址无效,请重输!\n");
}

TEST(ControlProtocolTest, GreetingNamesVersionAndRole) {
    EXPECT_EQ(ComposeGreeting(EControlRole::READ), "lanvoy-control 1 read\n");
    struct {
        const char* pszLine;
        bool bOk;
        int nVersion;
        EControlRole eRole;
    } aCases[] = {
        {"lanvoy-control 1 read", true, 1, EControlRole::READ},
        {"lanvoy-control 1 change", true, 1, EControlRole::CHANGE},
        {"lanvoy-control 1 denied\r", true, 1, EControlRole::DENIED},
        {"lanvoy-control 2 read more words", true, 2, EControlRole::READ},
        {"lanvoy-control 0 read", false, 0, EControlRole::DENIED},
        {"lanvoy-control x read", false, 0, EControlRole::DENIED},
        {"lanvoy-control 1", false, 0, EControlRole::DENIED},
        {"lanvoy-control 1 admin", false, 0, EControlRole::DENIED},
        {"HTTP/1.1 400 Bad Request", false, 0, EControlRole::DENIED},
        {"", false, 0, EControlRole::DENIED},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszLine);
        int nVersion = 0;
        EControlRole eRole = EControlRole::DENIED;
        ASSERT_EQ(ParseGreeting(c.pszLine, &nVersion, &eRole), c.bOk);
        if (c.bOk) {
            EXPECT_EQ(nVersion, c.nVersion);
            EXPECT_EQ(eRole, c.eRole);
        }
    }
}

TEST(ControlProtocolTest, StatusReplyReadsBackAndSkipsUnknownKeys) {
    CControlStatus status;
    status.strServerText = "198.19.0.20";
    status.strServerAddress = "198.19.0.20";
    status.strSettings = "/var/lib/lanvoy/lanvoy.ini";
    status.nUptimeSeconds = 12345;
    status.strStatusText = "客户包: 1 , 服务包: 0";
    status.vCounts = MetricsSampleLines(
        "# HELP lanvoy_requests_relayed_total Requests.\n"
        "# TYPE lanvoy_requests_relayed_total counter\n"
        "lanvoy_requests_relayed_total 1\n"
        "lanvoy_datagrams_dropped_total{endpoint=\"client\",reason=\"own\"} 0\n");
    ASSERT_EQ(status.vCounts.size(), 2u);
    status.vLog = {"[2027-01-02 05:40:00] 一", "[2027-01-02 05:40:01] 二"};
    std::string strReply = ComposeStatusReply(status);
    // A later version's key on the way is passed over.
    strReply.insert(0, "pid 42\n");

    CControlReplyReader reader;
    size_t nStart = 0;
    bool bDone = false;
    while (!bDone && nStart < strReply.size()) {
        const size_t nEnd = strReply.find('\n', nStart);
        ASSERT_NE(nEnd, std::string::npos);
        bDone = reader.Take(std::string_view(strReply).substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    ASSERT_TRUE(bDone);
    EXPECT_EQ(nStart, strReply.size());
    EXPECT_TRUE(reader.IsOk());
    const CControlStatus& back = reader.Status();
    EXPECT_EQ(back.strServerText, status.strServerText);
    EXPECT_EQ(back.strServerAddress, status.strServerAddress);
    EXPECT_EQ(back.strSettings, status.strSettings);
    EXPECT_EQ(back.nUptimeSeconds, status.nUptimeSeconds);
    EXPECT_EQ(back.strStatusText, status.strStatusText);
    EXPECT_EQ(back.vCounts, status.vCounts);
    EXPECT_EQ(back.vLog, status.vLog);

    CControlReplyReader refused;
    EXPECT_TRUE(refused.Take("error invalid-address IP 地址无效,请重输!"));
    EXPECT_FALSE(refused.IsOk());
    EXPECT_EQ(refused.Error(), "invalid-address IP 地址无效,请重输!");
}

TEST(ControlProtocolTest, LineReaderSplitsAcrossReadsAndStopsAtAnOverLongLine) {
    CControlLineReader reader(16);
    std::string strLine;
    reader.Feed("sta", 3);
    EXPECT_FALSE(reader.Next(&strLine));
    reader.Feed("tus\r\nfollow\nset", 15);
    ASSERT_TRUE(reader.Next(&strLine));
    EXPECT_EQ(strLine, "status");
    ASSERT_TRUE(reader.Next(&strLine));
    EXPECT_EQ(strLine, "follow");
    EXPECT_FALSE(reader.Next(&strLine));
    EXPECT_EQ(reader.Pending(), 3u);

    // 15 bytes and the line feed fit; a 16th byte before it does not, and
    // neither do 16 bytes that have no end yet.
    struct {
        std::string strIn;
        bool bOverLong;
    } aCases[] = {
        {std::string(15, 'a') + "\n", false},
        {std::string(16, 'a') + "\n", true},
        {std::string(16, 'a'), true},
        {std::string(15, 'a'), false},
        {"ok\n" + std::string(20, 'a') + "\nok\n", true},
    };
    for (const auto& c : aCases) {
        CControlLineReader r(16);
        r.Feed(c.strIn.data(), c.strIn.size());
        while (r.Next(&strLine)) {
        }
        EXPECT_EQ(r.IsOverLong(), c.bOverLong) << c.strIn;
    }
    CControlLineReader broken(16);
    const std::string strLong(40, 'a');
    broken.Feed(strLong.data(), strLong.size());
    EXPECT_FALSE(broken.Next(&strLine));
    broken.Feed("\nstatus\n", 8);
    EXPECT_FALSE(broken.Next(&strLine));  // nothing more once broken
}

}  // namespace

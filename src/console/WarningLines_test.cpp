#include "console/WarningLines.h"

#include <gtest/gtest.h>

#include <string>

#include "console/ConsoleTexts.h"
#include "console/HeadlessTexts.h"
#include "relay/Format.h"
#include "relay/RelayInterfaces.h"
#include "relay/RelayTexts.h"

namespace {

// strText is the message without a stamp; bWarning is the answer expected from both functions.
struct CPriorityCase {
    std::string strText;
    bool bWarning;
};

TEST(WarningLinesTest, FailureTextsAreWarningsAndNothingElseIs) {
    const CPriorityCase aCases[] = {
        {TEXT_SOCKET_INIT_FAILED, true},
        {FormatText(TEXT_SOCKET_CREATE_FAILED, 9920), true},
        {FormatText(TEXT_BROADCAST_FAILED, 9921), true},
        {TEXT_READY_NO_SERVER, true},
        {FormatText(TEXT_SETTINGS_WRITE_FAILED, "/var/lib/lanvoy/lanvoy.ini", "Permission denied"),
         true},
        {FormatText(TEXT_SETTINGS_READ_FAILED, "/etc/x.ini", "Is a directory"), true},
        {FormatText(TEXT_SETTINGS_NO_ADDRESS, "/etc/x.ini"), true},
        {FormatText(TEXT_SETTINGS_INVALID_ADDRESS, "/etc/x.ini", "1.2.3"), true},
        {FormatText(TEXT_SETTINGS_READ_FAILED_AT_START, "/etc/x.ini", "Permission denied"), true},
        {TEXT_SERVER_IP_CLEARED, true},
        {FormatText(TEXT_LOG_LINES_DROPPED, 1234ull), true},
        {FormatText(TEXT_RECEIVE_BUFFER_SMALL, 212992, 4194304), true},
        {FormatText(TEXT_NAME_UNRESOLVED, "siteserver.lan"), true},
        {FormatText(TEXT_NAME_UNRESOLVED_STALE, "siteserver.lan", "198.19.0.10"), true},
        {FormatText(TEXT_SETTINGS_MISSING, "/etc/x.ini"), true},
        // The service's own file before its first address: the normal state.
        {FormatText(TEXT_SETTINGS_NOT_YET_SET, "/var/lib/lanvoy/lanvoy.ini"), false},
        {FormatText(TEXT_METRICS_FAILED, "127.0.0.1:9922", "Address already in use"), true},
        {FormatText(TEXT_METRICS_LISTENING, "127.0.0.1:9922"), false},
        {FormatText(TEXT_NAME_RESOLVED_AGAIN, "siteserver.lan", "198.19.0.10"), false},
        {FormatText(TEXT_SERVER_SILENT, "siteserver.lan"), true},
        {FormatText(TEXT_SERVER_ANSWERS_AGAIN, "siteserver.lan"), false},
        {FormatText(TEXT_SETTINGS_IN_USE, "/etc/x.ini", "198.19.0.10"), false},
        {FormatText(TEXT_SETTINGS_IN_USE_NO_SERVER, "/etc/x.ini"), false},
        {FormatText(TEXT_SETTINGS_STORED, "/etc/x.ini"), false},
        {TEXT_READY_CLIENT, false},
        {TEXT_READY_SERVER, false},
        {TEXT_SERVER_IP_UPDATED, false},
        {FormatText(TEXT_SERVER_IP_IN_SERVICE, "198.19.0.10"), false},
        {ComposeStatusText(3, 4), false},
        {FormatText(TEXT_LOG_REQUEST, "PC-01", "198.19.0.10"), false},
        // A client label is the sender's to choose: it never makes a warning.
        {FormatText(TEXT_LOG_REQUEST, "初始化 Socket 出错!", "198.19.0.10"), false},
        {FormatText(TEXT_LOG_ANSWER, TEXT_READY_NO_SERVER, "198.19.0.10"), false},
        // Only the whole text counts, not a piece of it.
        {std::string(TEXT_SOCKET_INIT_FAILED) + " ", false},
        {std::string("x") + TEXT_READY_NO_SERVER, false},
        {"构建 Socket ", false},
        {"", false},
    };
    for (const CPriorityCase& c : aCases) {
        EXPECT_EQ(IsWarningText(c.strText), c.bWarning) << c.strText;
        EXPECT_EQ(IsWarningLine("[2026-12-20 11:04:45] " + c.strText), c.bWarning) << c.strText;
    }
}

// The first text is a warning in the table above, yet fails here: without a leading "[" and a "] "
// IsWarningLine returns false before comparing any format. Callers holding a bare text need
// IsWarningText.
TEST(WarningLinesTest, ALineWithoutItsStampIsNoWarning) {
    EXPECT_FALSE(IsWarningLine(TEXT_SOCKET_INIT_FAILED));
    // Status text is no warning with a stamp either.
    EXPECT_FALSE(IsWarningLine(ComposeStatusText(1, 0)));
}

}  // namespace

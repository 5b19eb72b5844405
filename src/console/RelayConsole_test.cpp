/*
 * Drives the console against fakes of the window, settings and sockets, with a real relay core and
 * engine between them. The fake window answers a new field text by calling the console back, as an
 * edit control would, and notes its commands in one list. The tests compare that list, the log
 * lines, the stored text and the engine's address after start-up, Apply, menu commands and
 * closing. No name is looked up on the network, since the lookup given to the core just returns
 * false.
 */
#include "console/RelayConsole.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay/FakeRelay_test.h"

namespace {

// Records what the console asks of the window, in order.
class CFakeView : public IConsoleView {
public:
    bool HasWindowMenu() override { return m_bHasMenu; }
    std::string LoadAboutMenuText() override { return m_strAboutText; }
    void AppendWindowMenuSeparator() override { m_vCalls.push_back("menu separator"); }
    void AppendWindowMenuItem(unsigned nID, const std::string& strText) override {
        m_vCalls.push_back("menu " + std::to_string(nID) + " " + strText);
    }
    void SetIcons() override { m_vCalls.push_back("icons"); }
    void SetServerFieldText(const std::string& strText) override {
        m_strField = strText;
        // Noted before the callback runs, so the list shows "field ..." ahead of the "apply on" it
        // causes. The callback needs m_pConsole, which must therefore be set before the first text
        // is set.
        m_vCalls.push_back("field " + strText);
        m_pConsole->OnChangeServerIP();  // as the edit control reports its change
    }
    std::string GetServerFieldText() override { return m_strField; }
    void EnableApply(bool bEnable) override {
        m_vCalls.push_back(bEnable ? "apply on" : "apply off");
    }
    void ShowInvalidAddress() override { m_vCalls.push_back("refusal"); }
    void SelectServerField() override { m_vCalls.push_back("select field"); }
    void ShowAbout() override { m_vCalls.push_back("about"); }
    void ShowStats() override { m_vCalls.push_back("stats"); }
    void DefaultSysCommand(unsigned nID) override {
        m_vCalls.push_back("default " + std::to_string(nID));
    }

    CRelayConsole* m_pConsole = nullptr;
    bool m_bHasMenu = true;
    std::string m_strAboutText = TEXT_ABOUT_MENU_ENTRY;
    std::string m_strField;
    std::vector<std::string> m_vCalls;
};

class CFakeSettings : public IServerSettings {
public:
    std::string ReadServerIP() override { return m_strStored; }
    uint32_t WriteServerIP(const std::string& strIP) override {
        ++m_nWrites;
        if (m_nFail == 0) {
            m_strStored = strIP;
        }
        return m_nFail;
    }
    std::string Location() override { return "/srv/lanvoy.ini"; }
    std::string m_strStored;
    uint32_t m_nFail = 0;
    int m_nWrites = 0;
};

// The log's lines without their time stamps.
class CLogTexts : public ILogList {
public:
    int GetCount() const override { return static_cast<int>(m_vLines.size()); }
    void ResetContent() override { m_vLines.clear(); }
    void AppendLine(const std::string& strLine) override {
        // The stamp ends at the first "] ", so "[2026-03-04 05:06:07] text" becomes "text"; a line
        // without one is kept whole.
        const size_t nEnd = strLine.find("] ");
        m_vLines.push_back(nEnd == std::string::npos ? strLine : strLine.substr(nEnd + 2));
    }
    void PageDown() override {}
    std::vector<std::string> m_vLines;
};

class RelayConsoleTest : public ::testing::Test {
protected:
    // Runs once every member is built, so the address of m_console is that of a finished object.
    // Without this link the first SetServerFieldText would call through a null pointer.
    RelayConsoleTest() { m_view.m_pConsole = &m_console; }

    CRelayCoreParts Parts() {
        CRelayCoreParts parts(&m_log, &m_status, &m_layer, &m_client, &m_server);
        parts.pSettings = &m_settings;
        parts.fnLookup = [](const std::string&, uint32_t*) { return false; };  // no name service
        return parts;
    }

    CFakeView m_view;
    CLogTexts m_log;
    CFakeStatus m_status;
    CFakeSettings m_settings;
    CFakeLayer m_layer;
    CFakeEndpoint m_client;
    CFakeEndpoint m_server;
    // Built after the fakes and destroyed before them: Parts() takes their addresses, and the
    // core's destructor still closes both endpoints and clears their owner and batch.
    CRelayCore m_core{Parts()};
    CRelayEngine& m_engine = m_core.Engine();
    CRelayConsole m_console{&m_view, &m_core};
};

TEST_F(RelayConsoleTest, InitialisesInOrderAndEndsWithTheEndpoints) {
    m_settings.m_strStored = "198.19.0.10";
    EXPECT_TRUE(m_console.OnInitDialog());
    // Menu ids appear in decimal: IDM_ABOUTBOX 0x0010 is 16 and IDM_STATSBOX 0x0030 is 48. "apply
    // on" comes from the field's change report, "apply off" from the console's own call after it,
    // so swapping those two steps would leave the button enabled.
    EXPECT_EQ(m_view.m_vCalls,
              (std::vector<std::string>{"menu separator", "menu 16 关于 Lanvoy(&A)...",
                                        "menu 48 统计信息(&S)...", "icons", "field 198.19.0.10",
                                        "apply on", "apply off"}));
    EXPECT_FALSE(m_console.IsApplyEnabled());
    EXPECT_EQ(m_engine.GetServerIP(), "198.19.0.10");
    EXPECT_EQ(m_log.m_vLines, (std::vector<std::string>{"已就绪...,等待客户端中转请求!",
                                                        "已就绪...,等待服务端中转请求!"}));
    EXPECT_EQ(m_client.LocalPort(), 9920);
    EXPECT_EQ(m_server.LocalPort(), 9921);
    EXPECT_EQ(m_engine.GetClientPackets(), 0);
    EXPECT_EQ(m_status.m_nUpdates, 0);  // the status line keeps its template text
}

TEST_F(RelayConsoleTest, AValueThatIsNoAddressIsUsedAsItIs) {
    // Letters and spaces make this more than digits and dots, so the stored-text check takes it as
    // it would a host name, although Apply would refuse the same text.
    m_settings.m_strStored = "not an address";
    m_view.m_bHasMenu = false;
    EXPECT_TRUE(m_console.OnInitDialog());
    EXPECT_EQ(m_view.m_vCalls.front(), "icons");  // no window menu: no entry, no separator
    EXPECT_EQ(m_engine.GetServerIP(), "not an address");
    EXPECT_EQ(m_view.m_strField, "not an address");
}

TEST_F(RelayConsoleTest, NoAboutTextMeansNoEntryAndNoSeparator) {
    // The menu exists but its About text is empty, which skips the whole block in OnInitDialog,
    // the statistics entry included.
    m_view.m_strAboutText.clear();
    m_console.OnInitDialog();
    EXPECT_EQ(m_view.m_vCalls.front(), "icons");
}

TEST_F(RelayConsoleTest, FailedEndpointsStillLeaveAWorkingWindow) {
    m_client.m_bRefuseCreate = true;
    EXPECT_FALSE(m_console.OnInitDialog());
    EXPECT_EQ(m_log.m_vLines,
              (std::vector<std::string>{"构建 Socket 9920 出错, 可能端口已被占用!"}));
    m_view.SetServerFieldText("198.19.0.20");
    m_console.OnApply();
    EXPECT_EQ(m_settings.m_strStored, "198.19.0.20");
    EXPECT_EQ(m_log.m_vLines.back(), "SiteServer IP 地址已更新!");
}

TEST_F(RelayConsoleTest, RefusedAddressChangesNothing) {
    m_settings.m_strStored = "198.19.0.10";
    m_console.OnInitDialog();
    // An empty text, a leading space, a letter and a fifth part: each reaches IsValidIP unchanged,
    // since nothing trims or repairs the field's text on the way.
    for (const char* psz : {"", " 198.19.0.20", "198.19.0.2a", "1.2.3.4.5"}) {
        m_view.SetServerFieldText(psz);
        // Setting the text adds its own "field" and "apply on" calls; clearing them leaves just
        // what OnApply does.
        m_view.m_vCalls.clear();
        const size_t nLines = m_log.m_vLines.size();
        m_console.OnApply();
        EXPECT_EQ(m_view.m_vCalls, (std::vector<std::string>{"refusal", "select field"})) << psz;
        EXPECT_TRUE(m_console.IsApplyEnabled()) << psz;
        EXPECT_EQ(m_log.m_vLines.size(), nLines) << psz;
    }
    EXPECT_EQ(m_settings.m_nWrites, 0);
    EXPECT_EQ(m_engine.GetServerIP(), "198.19.0.10");
}

// One text judged at the window's start (read from the settings) and at
// Apply: digits and dots that are no address are refused on both paths;
// a host name stands in the settings file alone, as at a reload.
TEST(RelayConsoleTextTest, TheSameTextIsJudgedAlikeAtStartAndAtApply) {
    struct {
        const char* pszText;
        bool bTakenAtStart;
        bool bTakenAtApply;
    } aCases[] = {
        {"198.19.0.256", false, false},  {"1.2.3", false, false},
        {"10..1.2", false, false},       {"12345", false, false},
        {"198.19.0.10", true, true},     {"010.001.000.001", true, true},
        {"siteserver.lan", true, false}, {"", true, false},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszText);
        CFakeView view;
        CLogTexts log;
        CFakeStatus status;
        CFakeSettings settings;
        CFakeLayer layer;
        CFakeEndpoint client, server;
        CRelayCoreParts parts(&log, &status, &layer, &client, &server);
        parts.pSettings = &settings;
        parts.fnLookup = [](const std::string&, uint32_t*) { return false; };
        CRelayCore core(parts);
        CRelayConsole console(&view, &core);
        view.m_pConsole = &console;

        settings.m_strStored = c.pszText;
        console.OnInitDialog();
        // A refused text reaches the engine as an empty address, and the field copies the engine,
        // so "1.2.3" in the settings leaves both empty.
        EXPECT_EQ(core.Engine().GetServerIP(), c.bTakenAtStart ? c.pszText : "");
        EXPECT_EQ(view.m_strField, core.Engine().GetServerIP());
        std::vector<std::string> vExpected;
        // The refusal comes first in the log because the stored text is judged before the
        // endpoints open and write their ready lines.
        if (!c.bTakenAtStart) {
            vExpected.push_back(std::string("设置文件 /srv/lanvoy.ini 中的 SiteServerIP \"") +
                                c.pszText + "\" 无效, 继续使用原地址!");
        }
        // An empty address arises in two ways here: from a refused text such as "12345", and from
        // the stored empty text, which is taken as it is.
        vExpected.push_back(core.Engine().GetServerIP().empty()
                                ? "已就绪...,SiteServer地址未设置,客户端数据包将不能中转到服务端!"
                                : "已就绪...,等待客户端中转请求!");
        vExpected.push_back("已就绪...,等待服务端中转请求!");
        EXPECT_EQ(log.m_vLines, vExpected);
        EXPECT_EQ(settings.m_strStored, c.pszText);  // a refused text is left as it is

        // A known address in both places makes the Apply half independent of the start: after a
        // refusal both must still hold 198.19.0.1.
        settings.m_strStored = "198.19.0.1";
        core.Engine().SetServerIP("198.19.0.1");
        view.SetServerFieldText(c.pszText);
        console.OnApply();
        EXPECT_EQ(core.Engine().GetServerIP(), c.bTakenAtApply ? c.pszText : "198.19.0.1");
        EXPECT_EQ(settings.m_strStored, c.bTakenAtApply ? c.pszText : "198.19.0.1");
    }
}

TEST_F(RelayConsoleTest, AcceptedAddressIsStoredUsedLoggedAndDisablesApply) {
    m_console.OnInitDialog();
    m_view.SetServerFieldText("010.001.000.001");
    EXPECT_TRUE(m_console.IsApplyEnabled());
    m_console.OnApply();
    EXPECT_EQ(m_settings.m_strStored, "010.001.000.001");
    EXPECT_EQ(m_engine.GetServerIP(), "010.001.000.001");
    EXPECT_EQ(m_log.m_vLines.back(), "SiteServer IP 地址已更新!");
    EXPECT_FALSE(m_console.IsApplyEnabled());

    // The same address again: written and logged again.
    m_console.OnApply();
    // OnApply looks neither at the button's state nor at the address in service, so the repeated
    // call writes again.
    EXPECT_EQ(m_settings.m_nWrites, 2);
    // Two ready lines from the start and one update line from each Apply.
    EXPECT_EQ(m_log.m_vLines.size(), 4u);
    EXPECT_EQ(m_log.m_vLines.back(), "SiteServer IP 地址已更新!");
}

TEST_F(RelayConsoleTest, FailedWriteIsReportedButTheAddressIsInService) {
    m_settings.m_strStored = "198.19.0.10";
    m_console.OnInitDialog();
    // The fake now returns 30 from each write and keeps its text, so the settings and the engine
    // end up with different addresses.
    m_settings.m_nFail = 30;  // EROFS
    m_view.SetServerFieldText("198.19.0.20");
    m_console.OnApply();
    EXPECT_EQ(m_engine.GetServerIP(), "198.19.0.20");
    EXPECT_EQ(m_settings.m_strStored, "198.19.0.10");
    ASSERT_GE(m_log.m_vLines.size(), 2u);
    EXPECT_EQ(m_log.m_vLines[m_log.m_vLines.size() - 2], "SiteServer IP 地址已更新!");
    EXPECT_EQ(m_log.m_vLines.back().rfind("设置文件 /srv/lanvoy.ini 写入出错 (", 0), 0u);
    EXPECT_FALSE(m_console.IsApplyEnabled());
}

TEST_F(RelayConsoleTest, ApplyButtonStates) {
    m_settings.m_strStored = "198.19.0.10";
    m_console.OnInitDialog();
    EXPECT_FALSE(m_console.IsApplyEnabled());
    m_view.SetServerFieldText("198.19.0.1");
    EXPECT_TRUE(m_console.IsApplyEnabled());
    m_view.SetServerFieldText("198.19.0.10");  // typed back to the address in service
    EXPECT_TRUE(m_console.IsApplyEnabled());
    m_view.SetServerFieldText("bad");
    m_console.OnApply();
    EXPECT_TRUE(m_console.IsApplyEnabled());
    m_view.SetServerFieldText("198.19.0.10");
    m_console.OnApply();
    EXPECT_FALSE(m_console.IsApplyEnabled());
}

TEST_F(RelayConsoleTest, WindowMenuCommandsAreMasked) {
    m_console.OnInitDialog();
    m_view.m_vCalls.clear();
    // The low four bits are masked off: 0x0013 and 0x001F both give 0x0010.
    for (unsigned nID : {0x0010u, 0x0013u, 0x001Fu}) {
        m_console.OnSysCommand(nID);
    }
    m_console.OnSysCommand(0xF060);
    // An id that matches no entry is passed on with its low bits intact: 0xF061 arrives as 61537,
    // not 61536.
    m_console.OnSysCommand(0xF061);
    m_console.OnSysCommand(0x0020);
    m_console.OnSysCommand(0x0030);
    m_console.OnSysCommand(0x003F);
    EXPECT_EQ(m_view.m_vCalls,
              (std::vector<std::string>{"about", "about", "about", "default 61536", "default 61537",
                                        "default 32", "stats", "stats"}));
}

TEST_F(RelayConsoleTest, DestroyClosesBothEndpoints) {
    m_console.OnInitDialog();
    m_console.OnDestroy();
    // Counted while the core still exists; its destructor will call CloseEndpoints again.
    EXPECT_EQ(m_client.m_nCloses, 1);
    EXPECT_EQ(m_server.m_nCloses, 1);
    EXPECT_EQ(m_client.LocalPort(), 0);
}

}  // namespace

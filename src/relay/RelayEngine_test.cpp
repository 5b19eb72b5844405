#include "relay/RelayEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "relay/FakeRelay_test.h"
#include "relay/NetAddress.h"

namespace {

uint32_t Ip(const char* psz) {
    uint32_t n = 0;
    EXPECT_TRUE(ParseDottedDecimal(psz, &n)) << psz;
    return n;
}

// A 122-byte record with a recognisable body and the given label.
std::string Record(char cBody, const std::string& strLabel) {
    std::string s(RELAY_RECORD_SIZE, '\0');
    for (int i = 0; i < RELAY_LABEL_OFFSET; ++i) {
        s[i] = static_cast<char>(cBody + (i % 7));
    }
    s.replace(RELAY_LABEL_OFFSET, strLabel.size(), strLabel);
    return s;
}

class RelayEngineTest : public ::testing::Test {
protected:
    RelayEngineTest() : m_engine(&m_log, &m_status, &m_resolver, &m_own) {
        m_engine.SetEndpoints(&m_client, &m_server);
        m_engine.ResetCounters();
    }

    // Feeds one queued datagram on the given endpoint through the engine.
    void Receive(CFakeEndpoint* pEndpoint, const std::string& strBytes, const char* pszSender,
                 uint16_t nPort) {
        pEndpoint->Queue(strBytes, Ip(pszSender), nPort);
        m_engine.OnSocketReceive(pEndpoint);
    }

    CFakeLog m_log;
    CFakeStatus m_status;
    CFakeResolver m_resolver;
    CFakeOwnAddresses m_own;
    CFakeEndpoint m_client{SERVER_PORT};
    CFakeEndpoint m_server{CLIENT_PORT};
    CRelayEngine m_engine;
};

struct DirectionCase {
    const char* pszName;
    bool bOnClientSide;  // arrived on the client-facing endpoint
    uint16_t nSenderPort;
    const char* pszSender;
    const char* pszServerText;
    bool bServerSideOpen;   // the server-facing endpoint is bound
    const char* pszSentTo;  // nullptr: not relayed; "broadcast" for answers
};

const DirectionCase kDirectionCases[] = {
    {"request", true, CLIENT_PORT, "198.18.0.11", "198.19.0.10", true, "198.19.0.10"},
    {"request from another subnet", true, CLIENT_PORT, "203.0.113.9", "198.19.0.10", true,
     "198.19.0.10"},
    {"request from the server itself", true, CLIENT_PORT, "198.19.0.10", "198.19.0.10", true,
     "198.19.0.10"},
    {"request from sender port 9920", true, SERVER_PORT, "198.18.0.11", "198.19.0.10", true,
     nullptr},
    {"request from another port", true, 5000, "198.18.0.11", "198.19.0.10", true, nullptr},
    {"request without server", true, CLIENT_PORT, "198.18.0.11", "", true, nullptr},
    {"request, leading zeros read as decimal", true, CLIENT_PORT, "198.18.0.11", "010.001.000.001",
     true, "10.1.0.1"},
    {"request, short inet form", true, CLIENT_PORT, "198.18.0.11", "10.1", true, "10.0.0.1"},
    {"request, host name", true, CLIENT_PORT, "198.18.0.11", "siteserver.lan", true, "198.19.0.10"},
    {"answer", false, SERVER_PORT, "198.19.0.10", "198.19.0.10", true, "broadcast"},
    {"answer from the server's other port", false, CLIENT_PORT, "198.19.0.10", "198.19.0.10", true,
     nullptr},
    {"answer from another host", false, SERVER_PORT, "198.19.0.99", "198.19.0.10", true, nullptr},
    {"answer without server", false, SERVER_PORT, "198.19.0.10", "", true, nullptr},
    {"answer, leading zeros", false, SERVER_PORT, "10.1.0.1", "010.001.000.001", true, "broadcast"},
    {"answer, octal reading not accepted", false, SERVER_PORT, "8.1.0.1", "010.001.000.001", true,
     nullptr},
    {"answer, host name", false, SERVER_PORT, "198.19.0.10", "siteserver.lan", true, "broadcast"},
    {"answer, unresolved host name", false, SERVER_PORT, "198.19.0.10", "unknown.lan", true,
     nullptr},
    // The relay's own datagrams, with the server address pointing at this host.
    {"own request comes back", true, CLIENT_PORT, "198.18.0.1", "198.18.0.1", true, nullptr},
    {"own answer broadcast comes back", false, SERVER_PORT, "198.18.0.1", "198.18.0.1", true,
     nullptr},
    {"own address, server side not bound", true, CLIENT_PORT, "198.18.0.1", "198.19.0.10", false,
     "198.19.0.10"},
};

class DirectionRuleTest : public RelayEngineTest,
                          public ::testing::WithParamInterface<DirectionCase> {};

TEST_P(DirectionRuleTest, RelaysOnlyWhatTheRuleSays) {
    const DirectionCase& c = GetParam();
    m_resolver.m_known["siteserver.lan"] = Ip("198.19.0.10");
    m_own.m_own = {Ip("198.18.0.1")};
    if (!c.bServerSideOpen) {
        m_server.m_nLocalPort = 0;
    }
    m_engine.SetServerIP(c.pszServerText);
    const std::string strRecord = Record('a', "PC-07");

    CFakeEndpoint* pIn = c.bOnClientSide ? &m_client : &m_server;
    CFakeEndpoint* pOut = c.bOnClientSide ? &m_server : &m_client;
    Receive(pIn, strRecord, c.pszSender, c.nSenderPort);

    const int32_t nCount =
        c.bOnClientSide ? m_engine.GetClientPackets() : m_engine.GetServerPackets();
    EXPECT_EQ(m_status.m_nUpdates, 1);
    if (c.pszSentTo == nullptr) {
        EXPECT_TRUE(pOut->m_vSent.empty());
        EXPECT_TRUE(m_log.m_vLines.empty());
        EXPECT_EQ(nCount, 0);
        return;
    }
    ASSERT_EQ(pOut->m_vSent.size(), 1u);
    const CFakeSend& s = pOut->m_vSent[0];
    EXPECT_EQ(s.strBytes, strRecord);
    if (c.bOnClientSide) {
        EXPECT_EQ(AddrToText(s.nAddr), c.pszSentTo);
        EXPECT_EQ(s.nPort, SERVER_PORT);
        EXPECT_EQ(m_log.m_vLines,
                  std::vector<std::string>{std::string("Client [PC-07] -> -> -> Server [") +
                                           c.pszServerText + "]"});
    } else {
        EXPECT_EQ(s.nAddr, RELAY_BROADCAST_ADDR);
        EXPECT_EQ(s.nPort, CLIENT_PORT);
        EXPECT_EQ(m_log.m_vLines,
                  std::vector<std::string>{std::string("Client [PC-07] <- <- <- Server [") +
                                           c.pszServerText + "]"});
    }
    EXPECT_EQ(nCount, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, DirectionRuleTest, ::testing::ValuesIn(kDirectionCases),
                         [](const ::testing::TestParamInfo<DirectionCase>& info) {
                             std::string s = info.param.pszName;
                             for (char& ch : s) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return s;
                         });

TEST_F(RelayEngineTest, LogsBeforeTheSendAndCountsAfterIt) {
    m_engine.SetServerIP("198.19.0.10");
    auto fnObserve = [this](CFakeSend* p) {
        p->nLogLinesAtSend = m_log.m_vLines.size();
        p->nClientPacketsAtSend = m_engine.GetClientPackets();
        p->nServerPacketsAtSend = m_engine.GetServerPackets();
    };
    m_server.m_fnObserve = fnObserve;
    m_client.m_fnObserve = fnObserve;

    Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
    Receive(&m_server, Record('r', "A"), "198.19.0.10", SERVER_PORT);

    ASSERT_EQ(m_server.m_vSent.size(), 1u);
    EXPECT_EQ(m_server.m_vSent[0].nLogLinesAtSend, 1u);
    EXPECT_EQ(m_server.m_vSent[0].nClientPacketsAtSend, 0);
    ASSERT_EQ(m_client.m_vSent.size(), 1u);
    EXPECT_EQ(m_client.m_vSent[0].nLogLinesAtSend, 2u);
    EXPECT_EQ(m_client.m_vSent[0].nServerPacketsAtSend, 0);
    EXPECT_EQ(m_engine.GetClientPackets(), 1);
    EXPECT_EQ(m_engine.GetServerPackets(), 1);
}

TEST_F(RelayEngineTest, FailedOrImpossibleSendsStillLogAndCount) {
    m_engine.SetServerIP("198.19.0.10");
    m_server.m_bFailSends = true;
    Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
    EXPECT_EQ(m_engine.GetClientPackets(), 1);

    // A host name that has no address yet: no send at all, yet logged and counted.
    m_engine.SetServerIP("pending.lan");
    Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
    EXPECT_EQ(m_server.m_vSent.size(), 1u);
    EXPECT_EQ(m_engine.GetClientPackets(), 2);

    // No server-facing endpoint at all.
    m_engine.SetServerIP("198.19.0.10");
    m_engine.SetEndpoints(&m_client, nullptr);
    Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
    EXPECT_EQ(m_engine.GetClientPackets(), 3);
    EXPECT_EQ(m_log.m_vLines.size(), 3u);
    EXPECT_EQ(m_status.m_strText, "客户包: 3 , 服务包: 0");
}

TEST_F(RelayEngineTest, StatusTextFollowsEveryDatagramButNotFailedOrEmptyReceives) {
    m_engine.SetServerIP("198.19.0.10");
    m_client.QueueError();
    m_engine.OnSocketReceive(&m_client);
    Receive(&m_client, std::string(), "198.18.0.11", CLIENT_PORT);
    EXPECT_EQ(m_status.m_nUpdates, 0);
    EXPECT_TRUE(m_log.m_vLines.empty());

    Receive(&m_client, "x", "198.18.0.11", 4444);  // not relayed, one byte
    EXPECT_EQ(m_status.m_nUpdates, 1);
    EXPECT_EQ(m_status.m_strText, "客户包: 0 , 服务包: 0");

    Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
    Receive(&m_server, Record('r', "A"), "198.19.0.10", SERVER_PORT);
    Receive(&m_server, Record('r', "A"), "198.19.0.10", SERVER_PORT);
    EXPECT_EQ(m_status.m_nUpdates, 4);
    EXPECT_EQ(m_status.m_strText, "客户包: 1 , 服务包: 2");

    // Without a server, a request is read and dropped, and the status line rewritten.
    m_engine.SetServerIP("");
    Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
    EXPECT_EQ(m_status.m_nUpdates, 5);
    EXPECT_EQ(m_status.m_strText, "客户包: 1 , 服务包: 2");
}

TEST_F(RelayEngineTest, NewServerAddressTakesEffectWithTheNextDatagram) {
    m_engine.SetServerIP("198.19.0.10");
    Receive(&m_client, Record('1', "A"), "198.18.0.11", CLIENT_PORT);
    m_engine.SetServerIP("198.19.0.20");
    Receive(&m_client, Record('2', "A"), "198.18.0.11", CLIENT_PORT);
    Receive(&m_server, Record('3', "A"), "198.19.0.10", SERVER_PORT);  // old server: dropped
    Receive(&m_server, Record('4', "A"), "198.19.0.20", SERVER_PORT);

    ASSERT_EQ(m_server.m_vSent.size(), 2u);
    EXPECT_EQ(AddrToText(m_server.m_vSent[0].nAddr), "198.19.0.10");
    EXPECT_EQ(AddrToText(m_server.m_vSent[1].nAddr), "198.19.0.20");
    ASSERT_EQ(m_client.m_vSent.size(), 1u);
    EXPECT_EQ(m_client.m_vSent[0].strBytes, Record('4', "A"));
    EXPECT_EQ(m_log.m_vLines.back(), "Client [A] <- <- <- Server [198.19.0.20]");
}

TEST_F(RelayEngineTest, QueuedDatagramsAreReadOneByOneInOrder) {
    m_engine.SetServerIP("198.19.0.10");
    m_client.Queue(Record('1', "first"), Ip("198.18.0.11"), CLIENT_PORT);
    m_client.Queue(Record('2', "second"), Ip("198.18.0.12"), CLIENT_PORT);
    m_engine.OnSocketReceive(&m_client);
    EXPECT_EQ(m_server.m_vSent.size(), 1u);
    EXPECT_TRUE(m_client.HasQueued());
    m_engine.OnSocketReceive(&m_client);

    ASSERT_EQ(m_server.m_vSent.size(), 2u);
    EXPECT_EQ(m_server.m_vSent[0].strBytes, Record('1', "first"));
    EXPECT_EQ(m_server.m_vSent[1].strBytes, Record('2', "second"));
    EXPECT_EQ(m_log.m_vLines[0], "Client [first] -> -> -> Server [198.19.0.10]");
    EXPECT_EQ(m_log.m_vLines[1], "Client [second] -> -> -> Server [198.19.0.10]");
}

TEST_F(RelayEngineTest, DatagramSizes) {
    m_engine.SetServerIP("198.19.0.10");

    // Shorter than a record: a zero tail, never stale bytes of an earlier datagram.
    Receive(&m_client, std::string(RECV_BUFFER_SIZE, '\xEE'), "198.18.0.11", CLIENT_PORT);
    const std::string strShort(60, 'S');
    Receive(&m_client, strShort, "198.18.0.11", CLIENT_PORT);
    ASSERT_EQ(m_server.m_vSent.size(), 2u);
    EXPECT_EQ(m_server.m_vSent[0].strBytes, std::string(RELAY_RECORD_SIZE, '\xEE'));
    EXPECT_EQ(m_server.m_vSent[1].strBytes, strShort + std::string(RELAY_RECORD_SIZE - 60, '\0'));
    EXPECT_EQ(m_log.m_vLines[1], "Client [] -> -> -> Server [198.19.0.10]");

    // Longer than the receive buffer: a failed receive, nothing happens.
    const int nUpdates = m_status.m_nUpdates;
    Receive(&m_client, std::string(RECV_BUFFER_SIZE + 1, 'L'), "198.18.0.11", CLIENT_PORT);
    EXPECT_EQ(m_server.m_vSent.size(), 2u);
    EXPECT_EQ(m_status.m_nUpdates, nUpdates);
    EXPECT_EQ(m_engine.GetClientPackets(), 2);

    // 123 bytes: the first 122 are relayed.
    Receive(&m_client, std::string(RELAY_RECORD_SIZE, 'M') + "X", "198.18.0.11", CLIENT_PORT);
    ASSERT_EQ(m_server.m_vSent.size(), 3u);
    EXPECT_EQ(m_server.m_vSent[2].strBytes, std::string(RELAY_RECORD_SIZE, 'M'));
}

TEST_F(RelayEngineTest, RecordPassesUnchangedWhileTheLogShowsASafeLabel) {
    m_engine.SetServerIP("198.19.0.10");
    // GBK "测试" followed by a line break and a forged line.
    const std::string strLabel = "\xB2\xE2\xCA\xD4\n[x] ok";
    const std::string strRecord = Record('z', strLabel);
    Receive(&m_client, strRecord, "198.18.0.11", CLIENT_PORT);
    ASSERT_EQ(m_server.m_vSent.size(), 1u);
    EXPECT_EQ(m_server.m_vSent[0].strBytes, strRecord);
    EXPECT_EQ(m_log.m_vLines[0], "Client [测试\\x0A[x] ok] -> -> -> Server [198.19.0.10]");
}

TEST_F(RelayEngineTest, HostNameIsAskedWhenSetAndAgainForEveryDatagram) {
    m_engine.SetServerIP("siteserver.lan");
    // The lookup starts before any datagram needs it.
    EXPECT_EQ(m_resolver.m_vAsked, std::vector<std::string>{"siteserver.lan"});
    Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
    EXPECT_TRUE(m_server.m_vSent.empty());  // not known, and no lookup runs
    m_resolver.m_known["siteserver.lan"] = Ip("198.19.0.10");
    Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
    ASSERT_EQ(m_server.m_vSent.size(), 1u);
    EXPECT_EQ(AddrToText(m_server.m_vSent[0].nAddr), "198.19.0.10");
    EXPECT_EQ(m_resolver.m_vAsked.size(), 3u);
    EXPECT_EQ(m_engine.GetClientPackets(), 2);

    // A numeric text never reaches the resolver.
    m_engine.SetServerIP("198.19.0.10");
    Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
    EXPECT_EQ(m_resolver.m_vAsked.size(), 3u);
}

// The server-facing endpoint is told each change of the address in
// service, and only changes; the client-facing one never.
TEST_F(RelayEngineTest, TheServerSideTakesOnlyTheAddressInService) {
    using Filters = std::vector<std::pair<uint32_t, uint16_t>>;
    const uint32_t nSrv = Ip("198.19.0.10");
    const uint32_t nSrv2 = Ip("198.19.0.20");
    m_engine.SetServerIP("198.19.0.10");
    m_engine.SetServerIP("198.019.000.010");  // the same address, typed otherwise
    Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
    EXPECT_EQ(m_server.m_vFilters, (Filters{{nSrv, SERVER_PORT}}));
    m_engine.SetServerIP("");
    m_engine.SetServerIP("siteserver.lan");  // no address yet
    m_resolver.m_known["siteserver.lan"] = nSrv2;
    Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
    m_resolver.m_known["siteserver.lan"] = nSrv;  // a refresh found another
    m_engine.OnResolverWake();
    EXPECT_EQ(m_server.m_vFilters,
              (Filters{{nSrv, SERVER_PORT}, {0, 0}, {nSrv2, SERVER_PORT}, {nSrv, SERVER_PORT}}));
    EXPECT_TRUE(m_client.m_vFilters.empty());

    // Endpoints given later learn the address in service at once.
    CFakeEndpoint server{CLIENT_PORT};
    m_engine.SetEndpoints(&m_client, &server);
    EXPECT_EQ(server.m_vFilters, (Filters{{nSrv, SERVER_PORT}}));
}

// While the first lookup of a host name runs, requests wait for it.
class HostNameWaitTest : public RelayEngineTest {
protected:
    HostNameWaitTest() {
        m_resolver.m_looking.insert("siteserver.lan");
        m_engine.SetServerIP("siteserver.lan");
    }
    void Request(char cBody) {
        Receive(&m_client, Record(cBody, std::string("PC-") + cBody), "198.18.0.11", CLIENT_PORT);
    }
    void LookupFinds(const char* pszAddr) {
        m_resolver.m_looking.clear();
        m_resolver.m_known["siteserver.lan"] = Ip(pszAddr);
        m_engine.OnResolverWake();
    }
    void After(int nMs) { m_resolver.m_tNow += std::chrono::milliseconds(nMs); }
    std::vector<std::string> SentBodies() const {
        std::vector<std::string> v;
        for (const CFakeSend& s : m_server.m_vSent) {
            v.push_back(s.strBytes);
        }
        return v;
    }
};

TEST_F(HostNameWaitTest, RequestsLeaveInOrderWhenTheLookupReturns) {
    m_server.m_fnObserve = [this](CFakeSend* p) {
        p->nLogLinesAtSend = m_log.m_vLines.size();
        p->nClientPacketsAtSend = m_engine.GetClientPackets();
    };
    Request('1');
    After(300);
    Request('2');
    Request('3');
    EXPECT_TRUE(m_server.m_vSent.empty());
    EXPECT_EQ(m_engine.GetWaitingRequests(), 3u);
    EXPECT_EQ(m_log.m_vLines.size(), 3u);  // each logged as it came
    EXPECT_EQ(m_log.m_vLines[0], "Client [PC-1] -> -> -> Server [siteserver.lan]");
    EXPECT_EQ(m_engine.GetClientPackets(), 0);
    // One wake-up asked for, at the first one's deadline.
    ASSERT_EQ(m_resolver.m_vWakes.size(), 1u);
    EXPECT_EQ(m_resolver.m_vWakes[0], IHostResolver::TimePoint{} + std::chrono::seconds(1));

    LookupFinds("198.19.0.10");
    EXPECT_EQ(SentBodies(), (std::vector<std::string>{Record('1', "PC-1"), Record('2', "PC-2"),
                                                      Record('3', "PC-3")}));
    for (size_t i = 0; i < m_server.m_vSent.size(); ++i) {
        EXPECT_EQ(AddrToText(m_server.m_vSent[i].nAddr), "198.19.0.10");
        EXPECT_EQ(m_server.m_vSent[i].nPort, SERVER_PORT);
        EXPECT_EQ(m_server.m_vSent[i].nClientPacketsAtSend, static_cast<int32_t>(i));
    }
    EXPECT_EQ(m_engine.GetWaitingRequests(), 0u);
    EXPECT_EQ(m_engine.GetClientPackets(), 3);
    EXPECT_EQ(m_status.m_strText, "客户包: 3 , 服务包: 0");
    EXPECT_EQ(m_log.m_vLines.size(), 3u);  // a first success is no news
}

TEST_F(HostNameWaitTest, ALaterRequestDoesNotOvertakeTheWaitingOnes) {
    Request('1');
    Request('2');
    // The address is known, but the wake-up has not come through yet.
    m_resolver.m_looking.clear();
    m_resolver.m_known["siteserver.lan"] = Ip("198.19.0.10");
    Request('3');
    EXPECT_EQ(SentBodies(), (std::vector<std::string>{Record('1', "PC-1"), Record('2', "PC-2"),
                                                      Record('3', "PC-3")}));
    EXPECT_EQ(m_engine.GetClientPackets(), 3);
}

TEST_F(HostNameWaitTest, PastTheTimeBoundARequestIsAFailedSend) {
    Request('1');
    After(600);
    Request('2');
    After(HOST_WAIT_MS - 600);  // the first one's time is up
    m_engine.OnResolverWake();
    EXPECT_TRUE(m_server.m_vSent.empty());
    EXPECT_EQ(m_engine.GetClientPackets(), 1);
    EXPECT_EQ(m_status.m_strText, "客户包: 1 , 服务包: 0");
    EXPECT_EQ(m_engine.GetWaitingRequests(), 1u);
    EXPECT_EQ(m_resolver.m_vWakes.back(),
              IHostResolver::TimePoint{} + std::chrono::milliseconds(600 + HOST_WAIT_MS));

    LookupFinds("198.19.0.10");
    EXPECT_EQ(SentBodies(), std::vector<std::string>{Record('2', "PC-2")});
    EXPECT_EQ(m_engine.GetClientPackets(), 2);
}

TEST_F(HostNameWaitTest, PastTheNumberBoundARequestIsAFailedSend) {
    for (size_t i = 0; i < HOST_WAIT_MAX + 2; ++i) {
        Request(static_cast<char>('0' + i % 10));
    }
    EXPECT_EQ(m_engine.GetWaitingRequests(), HOST_WAIT_MAX);
    EXPECT_EQ(m_engine.GetClientPackets(), 2);
    EXPECT_EQ(m_log.m_vLines.size(), HOST_WAIT_MAX + 2);
    LookupFinds("198.19.0.10");
    EXPECT_EQ(m_server.m_vSent.size(), HOST_WAIT_MAX);
    EXPECT_EQ(m_engine.GetClientPackets(), static_cast<int32_t>(HOST_WAIT_MAX + 2));
}

TEST_F(HostNameWaitTest, ALookupThatFindsNothingEndsTheWaitAtOnce) {
    Request('1');
    Request('2');
    m_resolver.m_looking.clear();
    m_resolver.m_failing.insert("siteserver.lan");
    m_engine.OnResolverWake();
    EXPECT_TRUE(m_server.m_vSent.empty());
    EXPECT_EQ(m_engine.GetWaitingRequests(), 0u);
    EXPECT_EQ(m_engine.GetClientPackets(), 2);
    EXPECT_EQ(m_log.m_vLines.back(),
              "SiteServer 地址 siteserver.lan 无法解析, 客户端数据包将不能中转到服务端!");
    // A request while the name fails and no lookup runs does not wait.
    Request('3');
    EXPECT_EQ(m_engine.GetWaitingRequests(), 0u);
    EXPECT_EQ(m_engine.GetClientPackets(), 3);
}

TEST_F(HostNameWaitTest, ANewServerAddressEndsTheWait) {
    Request('1');
    Request('2');
    m_engine.SetServerIP("198.19.0.20");
    EXPECT_TRUE(m_server.m_vSent.empty());
    EXPECT_EQ(m_engine.GetWaitingRequests(), 0u);
    EXPECT_EQ(m_engine.GetClientPackets(), 2);
    EXPECT_EQ(m_status.m_strText, "客户包: 2 , 服务包: 0");
    LookupFinds("198.19.0.10");  // too late: nothing goes to the old name
    Request('3');
    EXPECT_EQ(SentBodies(), std::vector<std::string>{Record('3', "PC-3")});
    EXPECT_EQ(AddrToText(m_server.m_vSent[0].nAddr), "198.19.0.20");
}

// The resolver keeps one wake-up, dropped once it has come: a wake-up that
// finds the first waiting request still in time asks for that request's
// deadline again, or it would wait for as long as the lookup takes.
TEST_F(HostNameWaitTest, AWakeUpBeforeTheFirstDeadlineAsksAgain) {
    Request('1');  // its wake-up is asked for at 1 s
    After(200);
    m_resolver.m_looking.insert("other.lan");
    m_engine.SetServerIP("other.lan");  // the first request's wait ends
    After(100);
    Request('2');  // in time until 1.3 s
    After(700);
    const size_t nWakes = m_resolver.m_vWakes.size();
    m_engine.OnResolverWake();  // the wake-up for 1 s
    EXPECT_EQ(m_engine.GetWaitingRequests(), 1u);
    ASSERT_GT(m_resolver.m_vWakes.size(), nWakes);
    EXPECT_EQ(m_resolver.m_vWakes.back(),
              IHostResolver::TimePoint{} + std::chrono::milliseconds(300 + HOST_WAIT_MS));
}

TEST_F(RelayEngineTest, NameStateChangesAreLoggedOncePerChange) {
    const char* pszName = "siteserver.lan";
    m_resolver.m_known[pszName] = Ip("198.19.0.10");
    m_engine.SetServerIP(pszName);
    Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);

    // A refresh fails: the last good address serves on, one line says so.
    m_resolver.m_failing.insert(pszName);
    m_engine.OnResolverWake();
    for (int i = 0; i < 5; ++i) {
        Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
        Receive(&m_server, Record('r', "A"), "198.19.0.10", SERVER_PORT);
    }
    m_engine.OnResolverWake();
    ASSERT_EQ(m_server.m_vSent.size(), 6u);
    EXPECT_EQ(AddrToText(m_server.m_vSent.back().nAddr), "198.19.0.10");
    EXPECT_EQ(m_client.m_vSent.size(), 5u);  // its answers are still relayed
    auto fnCount = [this](const std::string& strLine) {
        return std::count(m_log.m_vLines.begin(), m_log.m_vLines.end(), strLine);
    };
    EXPECT_EQ(fnCount("SiteServer 地址 siteserver.lan 无法解析, 继续使用原地址 198.19.0.10!"), 1);
    EXPECT_EQ(m_log.m_vLines[1],
              "SiteServer 地址 siteserver.lan 无法解析, 继续使用原地址 198.19.0.10!");

    // It resolves again, to a new address: one line, and requests follow it.
    m_resolver.m_failing.clear();
    m_resolver.m_known[pszName] = Ip("198.19.0.20");
    m_engine.OnResolverWake();
    EXPECT_EQ(m_log.m_vLines.back(), "SiteServer 地址 siteserver.lan 已重新解析为 198.19.0.20!");
    Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
    m_engine.OnResolverWake();
    EXPECT_EQ(AddrToText(m_server.m_vSent.back().nAddr), "198.19.0.20");
    EXPECT_EQ(fnCount("SiteServer 地址 siteserver.lan 已重新解析为 198.19.0.20!"), 1);
    EXPECT_EQ(m_log.m_vLines.size(), 1u + 1u + 5u + 5u + 1u + 1u);

    // A name that never resolved: one line however many requests come.
    m_engine.SetServerIP("unknown.lan");
    m_resolver.m_failing.insert("unknown.lan");
    for (int i = 0; i < 3; ++i) {
        Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
    }
    EXPECT_EQ(fnCount("SiteServer 地址 unknown.lan 无法解析, 客户端数据包将不能中转到服务端!"), 1);
}

TEST_F(RelayEngineTest, NotificationsForOtherEndpointsAreIgnored) {
    CFakeEndpoint stranger(4000);
    stranger.Queue(Record('q', "A"), Ip("198.18.0.11"), CLIENT_PORT);
    m_engine.OnSocketReceive(&stranger);
    m_engine.OnSocketReceive(nullptr);
    EXPECT_EQ(m_status.m_nUpdates, 0);
    EXPECT_TRUE(stranger.HasQueued());
}

}  // namespace

namespace {

// A relay host as its routes tell it: the way to the server (by interface
// 2 on the gateway), and how many legs it has.
class RelayEngineLegTest : public RelayEngineTest {
protected:
    RelayEngineLegTest() {
        m_routes = {2, {{Ip("198.19.0.2"), 0xFFFFFF00u}}, 2};
        m_engine.SetServerLeg(&m_leg);
    }

    // One request by interface nIfIndex; true when it went to the server.
    bool Relayed(uint32_t nIfIndex, const char* pszSender = "198.18.0.11") {
        const size_t nSent = m_server.m_vSent.size();
        const size_t nLines = m_log.m_vLines.size();
        const int nUpdates = m_status.m_nUpdates;
        m_client.Queue(Record('q', "PC-01"), Ip(pszSender), CLIENT_PORT, nIfIndex);
        m_engine.OnSocketReceive(&m_client);
        EXPECT_EQ(m_status.m_nUpdates, nUpdates + 1) << "the status line is rewritten either way";
        const bool bSent = m_server.m_vSent.size() == nSent + 1;
        EXPECT_EQ(m_log.m_vLines.size(), nLines + (bSent ? 1 : 0));
        return bSent;
    }

    uint32_t ToldLeg() const {
        return m_client.m_vServerLegs.empty() ? 0xFFFFFFFFu : m_client.m_vServerLegs.back();
    }

    CRouteLeg m_routes;
    int m_nQueries = 0;
    CServerLeg m_leg{[this](uint32_t, CRouteLeg* pLeg) {
                         ++m_nQueries;
                         *pLeg = m_routes;
                         return true;
                     },
                     std::chrono::milliseconds(0)};
};

TEST_F(RelayEngineLegTest, ARequestByTheServersLegIsDroppedOnlyWhereTheServerHeardIt) {
    struct {
        const char* pszName;
        CRouteLeg routes;
        uint32_t nToldLeg;    // what the client side is told never to learn
        bool abRelayedBy[3];  // a request by interface 0 (unknown), 1, 2
    } aCases[] = {
        {"gateway: the server on leg 2's subnet",
         {2, {{Ip("198.19.0.2"), 0xFFFFFF00u}}, 2},
         2,
         {true, true, false}},
        {"gateway: the server beyond a router on leg 2",
         {2, {{Ip("198.18.2.2"), 0xFFFFFF00u}}, 2},
         2,
         {true, true, true}},
        {"one leg, the server on its subnet",
         {2, {{Ip("198.19.0.2"), 0xFFFFFF00u}}, 1},
         0,
         {true, true, true}},
        {"no route to the server", {0, {}, 2}, 0, {true, true, true}},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        m_engine.SetServerIP("");
        m_routes = c.routes;
        m_engine.SetServerIP("198.19.0.10");
        EXPECT_EQ(ToldLeg(), c.nToldLeg);
        for (uint32_t nIf = 0; nIf < 3; ++nIf) {
            SCOPED_TRACE(nIf);
            EXPECT_EQ(Relayed(nIf), c.abRelayedBy[nIf]);
        }
    }
}

TEST_F(RelayEngineLegTest, TheLegFollowsTheServerAddressAndTheRoutes) {
    m_engine.SetServerIP("198.19.0.10");
    EXPECT_EQ(ToldLeg(), 2u);
    EXPECT_FALSE(Relayed(2, "198.19.0.20"));  // a host of the server's subnet
    EXPECT_EQ(m_engine.GetClientPackets(), 0);

    // The route to the server moves to leg 1: the next request finds it so,
    // and the client side is told before anything more is learnt.
    m_routes = {1, {{Ip("198.19.0.3"), 0xFFFFFF00u}}, 2};
    EXPECT_TRUE(Relayed(2));
    EXPECT_EQ(ToldLeg(), 1u);
    EXPECT_FALSE(Relayed(1));

    // Another server, behind a router on leg 1: asked at once.
    m_routes = {1, {{Ip("198.19.0.3"), 0xFFFFFF00u}}, 2};
    m_engine.SetServerIP("203.0.113.5");
    EXPECT_TRUE(Relayed(1));
    EXPECT_EQ(ToldLeg(), 1u);

    // No server: no leg. Requests are not relayed then anyway.
    const int nQueries = m_nQueries;
    m_engine.SetServerIP("");
    EXPECT_EQ(ToldLeg(), 0u);
    EXPECT_EQ(m_nQueries, nQueries);
}

TEST_F(RelayEngineLegTest, AnswersAndTheHostsOwnDatagramsAreNotAffected) {
    m_engine.SetServerIP("198.19.0.10");
    // The server's answer comes in by its leg, as it always does.
    Receive(&m_server, Record('a', "PC-01"), "198.19.0.10", SERVER_PORT);
    ASSERT_EQ(m_client.m_vSent.size(), 1u);
    EXPECT_EQ(m_client.m_vSent[0].nAddr, RELAY_BROADCAST_ADDR);
    EXPECT_EQ(m_engine.GetServerPackets(), 1);
}

}  // namespace

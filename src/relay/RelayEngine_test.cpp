#include "relay/RelayEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "relay/FakeRelay_test.h"
#include "relay/Format.h"
#include "relay/NetAddress.h"
#include "relay/RelayTexts.h"

namespace {

// A malformed address is reported as a failure together with its text, but the test goes on, since
// EXPECT_TRUE does not return from the function.
uint32_t Ip(const char* psz) {
    uint32_t n = 0;
    EXPECT_TRUE(ParseDottedDecimal(psz, &n)) << psz;
    return n;
}

// A 122-byte record with a recognisable body and the given label.
std::string Record(char cBody, const std::string& strLabel) {
    std::string s(RELAY_RECORD_SIZE, '\0');
    // The body before the label runs through seven successive characters: 'a' gives abcdefgabc and
    // so on. A shifted or mixed-up body therefore does not compare equal.
    for (int i = 0; i < RELAY_LABEL_OFFSET; ++i) {
        s[i] = static_cast<char>(cBody + (i % 7));
    }
    // The label must fit into the 22 bytes from offset 100 to 121. A longer one would make replace
    // lengthen the string past RELAY_RECORD_SIZE. The bytes after a shorter one stay zero.
    s.replace(RELAY_LABEL_OFFSET, strLabel.size(), strLabel);
    return s;
}

class RelayEngineTest : public ::testing::Test {
protected:
    // No timer and no leg are set here, so tests that use this fixture alone run without the
    // silence watch and treat every leg as a client leg.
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
    // Declared last, so the fakes exist before their addresses are passed to the constructor and
    // are destroyed only after the engine, which owns none of them.
    CRelayEngine m_engine;
};

// One datagram and what must become of it. A relayed row names its target and leaves nDrop at the
// default; a dropped row has a null target and a reason. The test checks that the two agree.
struct DirectionCase {
    const char* pszName;
    bool bOnClientSide;  // arrived on the client-facing endpoint
    uint16_t nSenderPort;
    const char* pszSender;
    const char* pszServerText;
    // When false, the test sets the fake's local port to 0. The endpoint is still handed to the
    // engine and can still send.
    bool bServerSideOpen;          // the server-facing endpoint is bound
    const char* pszSentTo;         // nullptr: not relayed; "broadcast" for answers
    int nDrop = RELAY_DROP_COUNT;  // the reason it is dropped for; RELAY_DROP_COUNT: relayed
};

const DirectionCase kDirectionCases[] = {
    {"request", true, CLIENT_PORT, "198.18.0.11", "198.19.0.10", true, "198.19.0.10"},
    {"request from another subnet", true, CLIENT_PORT, "203.0.113.9", "198.19.0.10", true,
     "198.19.0.10"},
    // A request from the server in service comes from a relay that names this
    // one as its server: sent back, it would circle between the two.
    {"request from the server itself", true, CLIENT_PORT, "198.19.0.10", "198.19.0.10", true,
     nullptr, RELAY_DROP_LOOP},
    {"request from the host name's address", true, CLIENT_PORT, "198.19.0.10", "siteserver.lan",
     true, nullptr, RELAY_DROP_LOOP},
    {"request from the server, server side not bound", true, CLIENT_PORT, "198.19.0.10",
     "198.19.0.10", false, nullptr, RELAY_DROP_LOOP},
    {"request from the server's neighbour", true, CLIENT_PORT, "198.19.0.11", "198.19.0.10", true,
     "198.19.0.10"},
    {"request from sender port 9920", true, SERVER_PORT, "198.18.0.11", "198.19.0.10", true,
     nullptr, RELAY_DROP_WRONG_PORT},
    {"request from another port", true, 5000, "198.18.0.11", "198.19.0.10", true, nullptr,
     RELAY_DROP_WRONG_PORT},
    {"request without server", true, CLIENT_PORT, "198.18.0.11", "", true, nullptr,
     RELAY_DROP_NO_SERVER},
    {"request, leading zeros read as decimal", true, CLIENT_PORT, "198.18.0.11", "010.001.000.001",
     true, "10.1.0.1"},
    {"request, short inet form", true, CLIENT_PORT, "198.18.0.11", "10.1", true, "10.0.0.1"},
    {"request, host name", true, CLIENT_PORT, "198.18.0.11", "siteserver.lan", true, "198.19.0.10"},
    {"answer", false, SERVER_PORT, "198.19.0.10", "198.19.0.10", true, "broadcast"},
    {"answer from the server's other port", false, CLIENT_PORT, "198.19.0.10", "198.19.0.10", true,
     nullptr, RELAY_DROP_WRONG_PORT},
    {"answer from another host", false, SERVER_PORT, "198.19.0.99", "198.19.0.10", true, nullptr,
     RELAY_DROP_NOT_SERVER},
    {"answer without server", false, SERVER_PORT, "198.19.0.10", "", true, nullptr,
     RELAY_DROP_NOT_SERVER},
    {"answer, leading zeros", false, SERVER_PORT, "10.1.0.1", "010.001.000.001", true, "broadcast"},
    {"answer, octal reading not accepted", false, SERVER_PORT, "8.1.0.1", "010.001.000.001", true,
     nullptr, RELAY_DROP_NOT_SERVER},
    {"answer, host name", false, SERVER_PORT, "198.19.0.10", "siteserver.lan", true, "broadcast"},
    {"answer, unresolved host name", false, SERVER_PORT, "198.19.0.10", "unknown.lan", true,
     nullptr, RELAY_DROP_NOT_SERVER},
    // The relay's own datagrams, with the server address pointing at this host.
    {"own request comes back", true, CLIENT_PORT, "198.18.0.1", "198.18.0.1", true, nullptr,
     RELAY_DROP_OWN},
    {"own answer broadcast comes back", false, SERVER_PORT, "198.18.0.1", "198.18.0.1", true,
     nullptr, RELAY_DROP_OWN},
    {"own address, server side not bound", true, CLIENT_PORT, "198.18.0.1", "198.19.0.10", false,
     "198.19.0.10"},
};

// Each row becomes a test of its own with a new engine and new fakes, so the counters it sees
// start at 0 and no row depends on another.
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
    m_log.m_vLines.clear();  // an own server address's warning: a test of its own below
    const std::string strRecord = Record('a', "PC-07");

    CFakeEndpoint* pIn = c.bOnClientSide ? &m_client : &m_server;
    CFakeEndpoint* pOut = c.bOnClientSide ? &m_server : &m_client;
    Receive(pIn, strRecord, c.pszSender, c.nSenderPort);

    const uint64_t nCount =
        c.bOnClientSide ? m_engine.GetClientPackets() : m_engine.GetServerPackets();
    EXPECT_EQ(m_status.m_nUpdates, 1);
    // It lands in exactly one outcome: relayed, or dropped for its reason on
    // the endpoint it came in on; nothing is unsent.
    const CRelayStats& stats = m_engine.Stats();
    const int nEndpoint = c.bOnClientSide ? RELAY_EP_CLIENT : RELAY_EP_SERVER;
    uint64_t nOutcomes = stats.nRequestsRelayed + stats.nAnswersRelayed;
    for (int e = 0; e < RELAY_EP_COUNT; ++e) {
        for (int r = 0; r < RELAY_DROP_COUNT; ++r) {
            nOutcomes += stats.aDropped[e][r];
            if (e == nEndpoint && r == c.nDrop) {
                EXPECT_EQ(stats.aDropped[e][r], 1u) << RELAY_DROP_NAMES[r];
            }
        }
    }
    EXPECT_EQ(nOutcomes, 1u);
    EXPECT_EQ(c.nDrop == RELAY_DROP_COUNT, c.pszSentTo != nullptr);
    for (int r = 0; r < RELAY_UNSENT_COUNT; ++r) {
        EXPECT_EQ(stats.aRequestsUnsent[r], 0u) << RELAY_UNSENT_NAMES[r];
    }
    EXPECT_EQ(stats.nAnswersUnsentSendError, 0u);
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
                             // GoogleTest takes only letters, digits and underscores in the name
                             // of a parameterised case, so every other character becomes an
                             // underscore: "answer, leading zeros" turns into
                             // answer__leading_zeros. Row names must still differ after this. The
                             // cast keeps isalnum defined where char is signed and negative.
                             std::string s = info.param.pszName;
                             for (char& ch : s) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return s;
                         });

// Two relays, each naming the other as its server (by address or by host
// name), wired so that what one sends to the other's address arrives on the
// other's client-facing endpoint. A request from a client crosses once and
// ends there, counted as a loop and not logged, however long the wire runs.
TEST(RelayLoopTest, TwoRelaysThatNameEachOtherPassARequestOnceAtMost) {
    struct CRelayHost {
        explicit CRelayHost(const char* pszAddr) : nAddr(Ip(pszAddr)) {
            own.m_own = {nAddr};
            engine.SetEndpoints(&client, &server);
        }
        uint32_t nAddr;
        CFakeLog log;
        CFakeStatus status;
        CFakeResolver resolver;
        CFakeOwnAddresses own;
        CFakeEndpoint client{SERVER_PORT};
        CFakeEndpoint server{CLIENT_PORT};
        CRelayEngine engine{&log, &status, &resolver, &own};
    };
    for (const bool bByName : {false, true}) {
        SCOPED_TRACE(bByName ? "by host name" : "by address");
        CRelayHost a("198.18.0.2");
        CRelayHost b("198.19.0.10");
        a.engine.SetServerIP("198.19.0.10");
        if (bByName) {
            b.resolver.m_known["relay-a.lan"] = a.nAddr;
            b.engine.SetServerIP("relay-a.lan");
        } else {
            b.engine.SetServerIP("198.18.0.2");
        }
        a.client.Queue(Record('q', "PC-01"), Ip("198.18.0.11"), CLIENT_PORT);
        a.engine.OnSocketReceive(&a.client);

        // Every request that leaves one relay for the other's address arrives.
        size_t nPassed[2] = {0, 0};
        int nSteps = 0;
        for (bool bMoved = true; bMoved && nSteps < 100; ++nSteps) {
            bMoved = false;
            CRelayHost* aHosts[2] = {&a, &b};
            for (int i = 0; i < 2; ++i) {
                CRelayHost& from = *aHosts[i];
                CRelayHost& to = *aHosts[1 - i];
                for (; nPassed[i] < from.server.m_vSent.size(); ++nPassed[i]) {
                    const CFakeSend& send = from.server.m_vSent[nPassed[i]];
                    ASSERT_EQ(send.nAddr, to.nAddr);
                    ASSERT_EQ(send.nPort, SERVER_PORT);
                    to.client.Queue(send.strBytes, from.nAddr, CLIENT_PORT);
                    to.engine.OnSocketReceive(&to.client);
                    bMoved = true;
                }
            }
        }
        EXPECT_LT(nSteps, 100);
        EXPECT_EQ(a.server.m_vSent.size(), 1u);
        EXPECT_EQ(b.server.m_vSent.size(), 0u);
        EXPECT_EQ(a.engine.GetClientPackets(), 1u);
        EXPECT_EQ(b.engine.GetClientPackets(), 0u);
        EXPECT_EQ(b.engine.Stats().aDropped[RELAY_EP_CLIENT][RELAY_DROP_LOOP], 1u);
        EXPECT_EQ(a.log.m_vLines.size(), 1u);  // the relayed request's line
        EXPECT_TRUE(b.log.m_vLines.empty());
        EXPECT_EQ(b.status.m_nUpdates, 1);
    }
}

TEST_F(RelayEngineTest, LogsBeforeTheSendAndCountsAfterIt) {
    m_engine.SetServerIP("198.19.0.10");
    // The fake endpoint runs this at the moment of a send. Looking at the log and the counters
    // after OnSocketReceive returns could not tell which of the steps came first.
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
    // At the request's send its line is there and its count is still 0. The answer's send sees two
    // lines, the request's and its own, again with its own count at 0.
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
    // The fake refuses the send but still records it, which is why one send is expected further
    // down although nothing was accepted.
    m_server.m_bFailSends = true;
    Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
    EXPECT_EQ(m_engine.GetClientPackets(), 1);

    // A host name that has no address yet: no send at all, yet logged and counted.
    m_engine.SetServerIP("pending.lan");
    Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
    // This is the refused send from above; the host name without an address added none.
    EXPECT_EQ(m_server.m_vSent.size(), 1u);
    EXPECT_EQ(m_engine.GetClientPackets(), 2);

    // No server-facing endpoint at all.
    m_engine.SetServerIP("198.19.0.10");
    // With no server-facing endpoint RelayRequest cannot send, yet it has already logged the
    // request and still counts it.
    m_engine.SetEndpoints(&m_client, nullptr);
    Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
    EXPECT_EQ(m_engine.GetClientPackets(), 3);
    // Three requests, three lines. The name pending.lan is not marked as failing in the resolver,
    // only unknown, so no line about the name is added.
    EXPECT_EQ(m_log.m_vLines.size(), 3u);
    EXPECT_EQ(m_status.m_strText, "客户包: 3 , 服务包: 0");
}

TEST_F(RelayEngineTest, StatusTextFollowsEveryDatagramButNotFailedOrEmptyReceives) {
    m_engine.SetServerIP("198.19.0.10");
    // A failed receive returns from OnSocketReceive before the status is touched; so does the
    // empty datagram that follows.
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
    // One update for the dropped single byte and three for the relayed datagrams. The failed and
    // the empty receive added none.
    EXPECT_EQ(m_status.m_nUpdates, 4);
    EXPECT_EQ(m_status.m_strText, "客户包: 1 , 服务包: 2");

    // Without a server, a request is read and dropped, and the status line rewritten.
    m_engine.SetServerIP("");
    Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
    // Clearing the server text rewrote nothing, for no request was waiting; the fifth update comes
    // from the dropped request.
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
    // Only the answer from the new address is broadcast. The old server's came in after the change
    // and no longer matches the address that requests go to.
    ASSERT_EQ(m_client.m_vSent.size(), 1u);
    EXPECT_EQ(m_client.m_vSent[0].strBytes, Record('4', "A"));
    EXPECT_EQ(m_log.m_vLines.back(), "Client [A] <- <- <- Server [198.19.0.20]");
}

TEST_F(RelayEngineTest, QueuedDatagramsAreReadOneByOneInOrder) {
    m_engine.SetServerIP("198.19.0.10");
    m_client.Queue(Record('1', "first"), Ip("198.18.0.11"), CLIENT_PORT);
    m_client.Queue(Record('2', "second"), Ip("198.18.0.12"), CLIENT_PORT);
    // One call reads one datagram, even with more in the queue. If the engine read until the queue
    // was empty, both requests would have left by now and HasQueued would be false.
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
    // The 60 bytes end before the label at offset 100, so the log shows an empty label. The 62
    // bytes after them must be zero and not the 0xEE that the 512-byte datagram before left in the
    // receive buffer.
    const std::string strShort(60, 'S');
    Receive(&m_client, strShort, "198.18.0.11", CLIENT_PORT);
    ASSERT_EQ(m_server.m_vSent.size(), 2u);
    EXPECT_EQ(m_server.m_vSent[0].strBytes, std::string(RELAY_RECORD_SIZE, '\xEE'));
    EXPECT_EQ(m_server.m_vSent[1].strBytes, strShort + std::string(RELAY_RECORD_SIZE - 60, '\0'));
    EXPECT_EQ(m_log.m_vLines[1], "Client [] -> -> -> Server [198.19.0.10]");

    // Longer than the receive buffer: dropped as too long, nothing else happens.
    const int nUpdates = m_status.m_nUpdates;
    // One byte more than the buffer holds. The engine returns before any logging, sending or
    // status update, so only the drop count would show it.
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
    // The two GBK characters are shown decoded, and the line break becomes the four characters
    // \x0A, so a label cannot start a new log line. The relayed bytes stay as the client sent
    // them.
    EXPECT_EQ(m_log.m_vLines[0], "Client [测试\\x0A[x] ok] -> -> -> Server [198.19.0.10]");
}

TEST_F(RelayEngineTest, HostNameIsAskedWhenSetAndAgainForEveryDatagram) {
    m_engine.SetServerIP("siteserver.lan");
    // The lookup starts before any datagram needs it.
    EXPECT_EQ(m_resolver.m_vAsked, std::vector<std::string>{"siteserver.lan"});
    Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
    // The name is neither known nor being looked up, so the request does not wait: it is counted
    // as a failed send at once.
    EXPECT_TRUE(m_server.m_vSent.empty());  // not known, and no lookup runs
    m_resolver.m_known["siteserver.lan"] = Ip("198.19.0.10");
    Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
    ASSERT_EQ(m_server.m_vSent.size(), 1u);
    EXPECT_EQ(AddrToText(m_server.m_vSent[0].nAddr), "198.19.0.10");
    // One question when the text was set and one for each of the two requests. FlushWaiting adds
    // none while the queue is empty.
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
    // The fake server endpoint records each ReceiveOnlyFrom call as a pair of address and port, so
    // the lists below show both the order and the number of calls.
    const uint32_t nSrv = Ip("198.19.0.10");
    const uint32_t nSrv2 = Ip("198.19.0.20");
    m_engine.SetServerIP("198.19.0.10");
    m_engine.SetServerIP("198.019.000.010");  // the same address, typed otherwise
    Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
    EXPECT_EQ(m_server.m_vFilters, (Filters{{nSrv, SERVER_PORT}}));
    // Clearing the text lifts the restriction once, as {0, 0}. The unresolved name after it also
    // stands for address 0, so FilterServer sees no change and makes no second call.
    m_engine.SetServerIP("");
    m_engine.SetServerIP("siteserver.lan");  // no address yet
    m_resolver.m_known["siteserver.lan"] = nSrv2;
    Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
    m_resolver.m_known["siteserver.lan"] = nSrv;  // a refresh found another
    // With no request waiting, OnResolverWake goes straight to AskResolver, which passes the new
    // address to the endpoint before the next datagram comes.
    m_engine.OnResolverWake();
    EXPECT_EQ(m_server.m_vFilters,
              (Filters{{nSrv, SERVER_PORT}, {0, 0}, {nSrv2, SERVER_PORT}, {nSrv, SERVER_PORT}}));
    EXPECT_TRUE(m_client.m_vFilters.empty());

    // Endpoints given later learn the address in service at once.
    CFakeEndpoint server{CLIENT_PORT};
    m_engine.SetEndpoints(&m_client, &server);
    // The address has not changed, yet the new endpoint hears it, because SetEndpoints clears the
    // remembered one before it calls FilterServer.
    EXPECT_EQ(server.m_vFilters, (Filters{{nSrv, SERVER_PORT}}));
}

// The address going into service is the host's own: one warning line, with
// the text as set, each time such an address goes into service. Steps are
// server texts set in turn ("=wake" lets the resolver's answer in, "=again"
// hands the engine its endpoints again, "=back" has a request come back from
// 198.18.0.7, which the host lists as its own from then on).
struct OwnServerCase {
    const char* pszName;
    std::vector<const char*> vSteps;
    std::vector<const char*> vWarnedFor;  // the texts the warnings name, in order
};

const OwnServerCase kOwnServerCases[] = {
    {"another host's address", {"198.19.0.10"}, {}},
    {"own address", {"198.18.0.1"}, {"198.18.0.1"}},
    {"own address typed otherwise", {"198.018.000.001"}, {"198.018.000.001"}},
    {"loopback is always own", {"127.0.0.1"}, {"127.0.0.1"}},
    {"the same address again says nothing", {"198.18.0.1", "198.18.0.1", "=again"}, {"198.18.0.1"}},
    {"away and back says it again",
     {"198.18.0.1", "198.19.0.10", "198.18.0.1"},
     {"198.18.0.1", "198.18.0.1"}},
    {"cleared and set again", {"198.18.0.1", "", "198.18.0.1"}, {"198.18.0.1", "198.18.0.1"}},
    {"host name of an own address", {"self.lan"}, {"self.lan"}},
    {"host name whose address comes later", {"later.lan", "=wake"}, {"later.lan"}},
    {"host name of another host", {"siteserver.lan"}, {}},
    {"listed as own only when a request comes back",
     {"198.18.0.7", "=back", "=back"},
     {"198.18.0.7"}},
};

class OwnServerTest : public RelayEngineTest,
                      public ::testing::WithParamInterface<OwnServerCase> {};

TEST_P(OwnServerTest, WarnsOncePerOwnAddressInService) {
    const OwnServerCase& c = GetParam();
    m_own.m_own = {Ip("198.18.0.1"), Ip("127.0.0.1")};
    m_resolver.m_known["siteserver.lan"] = Ip("198.19.0.10");
    m_resolver.m_known["self.lan"] = Ip("198.18.0.1");
    m_resolver.m_looking.insert("later.lan");
    for (const char* pszStep : c.vSteps) {
        const std::string strStep = pszStep;
        if (strStep == "=wake") {
            m_resolver.m_looking.clear();
            m_resolver.m_known["later.lan"] = Ip("198.18.0.1");
            m_engine.OnResolverWake();
        } else if (strStep == "=again") {
            m_engine.SetEndpoints(&m_client, &m_server);
        } else if (strStep == "=back") {
            // The host lists the address now, and a request sent to it
            // comes back to the client side from the relay's server side.
            m_own.m_own.insert(Ip("198.18.0.7"));
            Receive(&m_client, Record('r', "PC-07"), "198.18.0.7", CLIENT_PORT);
            m_log.m_vLines.erase(
                std::remove_if(m_log.m_vLines.begin(), m_log.m_vLines.end(),
                               [](const std::string& s) { return s.rfind("Client [", 0) == 0; }),
                m_log.m_vLines.end());
        } else {
            m_engine.SetServerIP(strStep);
        }
    }
    std::vector<std::string> vWant;
    for (const char* pszText : c.vWarnedFor) {
        vWant.push_back(FormatText(TEXT_SERVER_IS_OWN_ADDRESS, pszText));
    }
    EXPECT_EQ(m_log.m_vLines, vWant);
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnServerTest, ::testing::ValuesIn(kOwnServerCases),
                         [](const ::testing::TestParamInfo<OwnServerCase>& info) {
                             std::string s = info.param.pszName;
                             for (char& ch : s) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return s;
                         });

// While the first lookup of a host name runs, requests wait for it.
class HostNameWaitTest : public RelayEngineTest {
protected:
    HostNameWaitTest() {
        // The name must be marked as being looked up before SetServerIP asks for it. Requests then
        // enter the queue; without the mark they would fail at once as unresolved.
        m_resolver.m_looking.insert("siteserver.lan");
        m_engine.SetServerIP("siteserver.lan");
    }
    void Request(char cBody) {
        Receive(&m_client, Record(cBody, std::string("PC-") + cBody), "198.18.0.11", CLIENT_PORT);
    }
    // The result goes into the fake first and the wake-up follows, since OnResolverWake reads the
    // resolver's state during the call.
    void LookupFinds(const char* pszAddr) {
        m_resolver.m_looking.clear();
        m_resolver.m_known["siteserver.lan"] = Ip(pszAddr);
        m_engine.OnResolverWake();
    }
    // Moves the resolver's clock and nothing else. Deadlines that pass have no effect until a
    // request or OnResolverWake makes the engine look at the queue.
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
    // The first request came at 0 and may wait 1000 ms. The two at 300 ms have later deadlines and
    // asked for no wake-up of their own.
    EXPECT_EQ(m_resolver.m_vWakes[0], IHostResolver::TimePoint{} + std::chrono::seconds(1));

    LookupFinds("198.19.0.10");
    EXPECT_EQ(SentBodies(), (std::vector<std::string>{Record('1', "PC-1"), Record('2', "PC-2"),
                                                      Record('3', "PC-3")}));
    for (size_t i = 0; i < m_server.m_vSent.size(); ++i) {
        EXPECT_EQ(AddrToText(m_server.m_vSent[i].nAddr), "198.19.0.10");
        EXPECT_EQ(m_server.m_vSent[i].nPort, SERVER_PORT);
        // The sends see the counts 0, 1 and 2: the counter grows after each waiting request, not
        // once for the whole queue.
        EXPECT_EQ(m_server.m_vSent[i].nClientPacketsAtSend, i);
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
    // RelayRequest empties the queue with the address now known and only then sends its own
    // request, so the order of arrival is kept without any wake-up.
    Request('3');
    EXPECT_EQ(SentBodies(), (std::vector<std::string>{Record('1', "PC-1"), Record('2', "PC-2"),
                                                      Record('3', "PC-3")}));
    EXPECT_EQ(m_engine.GetClientPackets(), 3);
}

TEST_F(HostNameWaitTest, PastTheTimeBoundARequestIsAFailedSend) {
    Request('1');
    After(600);
    Request('2');
    // This brings the clock to 1000 ms, exactly the first deadline. A request waits on only while
    // the time is less than its deadline, so at equality it is given up.
    After(HOST_WAIT_MS - 600);  // the first one's time is up
    m_engine.OnResolverWake();
    EXPECT_TRUE(m_server.m_vSent.empty());
    EXPECT_EQ(m_engine.GetClientPackets(), 1);
    EXPECT_EQ(m_status.m_strText, "客户包: 1 , 服务包: 0");
    EXPECT_EQ(m_engine.GetWaitingRequests(), 1u);
    // The second request came at 600 ms and is due at 1600 ms. FlushWaiting asks for that time
    // once the first has left the queue.
    EXPECT_EQ(m_resolver.m_vWakes.back(),
              IHostResolver::TimePoint{} + std::chrono::milliseconds(600 + HOST_WAIT_MS));

    LookupFinds("198.19.0.10");
    EXPECT_EQ(SentBodies(), std::vector<std::string>{Record('2', "PC-2")});
    EXPECT_EQ(m_engine.GetClientPackets(), 2);
}

TEST_F(HostNameWaitTest, PastTheNumberBoundARequestIsAFailedSend) {
    // That makes 66 requests: 64 find room to wait and the last two do not.
    for (size_t i = 0; i < HOST_WAIT_MAX + 2; ++i) {
        Request(static_cast<char>('0' + i % 10));
    }
    EXPECT_EQ(m_engine.GetWaitingRequests(), HOST_WAIT_MAX);
    // The two without room are counted when they come. The 64 that wait are counted only when they
    // leave, which brings the total to 66 after the lookup. The log has all 66 lines before that,
    // one for each arrival.
    EXPECT_EQ(m_engine.GetClientPackets(), 2);
    EXPECT_EQ(m_log.m_vLines.size(), HOST_WAIT_MAX + 2);
    LookupFinds("198.19.0.10");
    EXPECT_EQ(m_server.m_vSent.size(), HOST_WAIT_MAX);
    EXPECT_EQ(m_engine.GetClientPackets(), HOST_WAIT_MAX + 2);
}

TEST_F(HostNameWaitTest, ALookupThatFindsNothingEndsTheWaitAtOnce) {
    Request('1');
    Request('2');
    m_resolver.m_looking.clear();
    // Failing, not known and no longer looking up: nothing is left to wait for, so both requests
    // are given up although no time has passed since they came.
    m_resolver.m_failing.insert("siteserver.lan");
    m_engine.OnResolverWake();
    EXPECT_TRUE(m_server.m_vSent.empty());
    EXPECT_EQ(m_engine.GetWaitingRequests(), 0u);
    EXPECT_EQ(m_engine.GetClientPackets(), 2);
    EXPECT_EQ(m_log.m_vLines.back(),
              "SiteServer 地址 siteserver.lan 无法解析, 客户端数据包将不能中转到服务端!");
    // A request while the name fails and no lookup runs does not wait.
    Request('3');
    // The name is already marked as failing in the engine, so this request is logged and counted,
    // but no second line about the name is written.
    EXPECT_EQ(m_engine.GetWaitingRequests(), 0u);
    EXPECT_EQ(m_engine.GetClientPackets(), 3);
}

TEST_F(HostNameWaitTest, ANewServerAddressEndsTheWait) {
    Request('1');
    Request('2');
    // SetServerIP gives up the waiting requests itself and rewrites the status, with neither a
    // datagram nor a wake-up. They are not sent to the new address, because their log lines name
    // the old one.
    m_engine.SetServerIP("198.19.0.20");
    EXPECT_TRUE(m_server.m_vSent.empty());
    EXPECT_EQ(m_engine.GetWaitingRequests(), 0u);
    EXPECT_EQ(m_engine.GetClientPackets(), 2);
    EXPECT_EQ(m_status.m_strText, "客户包: 2 , 服务包: 0");
    // OnResolverWake returns at once here, since the server text is now a numeric address.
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
    // The clock stands at 200 + 100 + 700 = 1000 ms and the waiting request is due at 1300 ms.
    // Nothing leaves the queue, so FlushWaiting asks for no wake-up and OnResolverWake has to do
    // it.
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
    // The fake now reports the name as both failing and known. That pair keeps the old address in
    // use and selects the log line that names it.
    m_engine.OnResolverWake();
    for (int i = 0; i < 5; ++i) {
        Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
        Receive(&m_server, Record('r', "A"), "198.19.0.10", SERVER_PORT);
    }
    m_engine.OnResolverWake();
    // One request before the failure and five during it, all sent to the address that was known
    // before.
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
    // A second look at an unchanged state; the count below shows that it writes no second line.
    m_engine.OnResolverWake();
    EXPECT_EQ(AddrToText(m_server.m_vSent.back().nAddr), "198.19.0.20");
    EXPECT_EQ(fnCount("SiteServer 地址 siteserver.lan 已重新解析为 198.19.0.20!"), 1);
    // In order: the first request, the failure line, five requests and five answers in turn, the
    // line on the new address and the last request, 14 lines together.
    EXPECT_EQ(m_log.m_vLines.size(), 1u + 1u + 5u + 5u + 1u + 1u);

    // A name that never resolved: one line however many requests come.
    m_engine.SetServerIP("unknown.lan");
    m_resolver.m_failing.insert("unknown.lan");
    // The name is marked as failing only after it was set, so the first request's question finds
    // the change and logs it. The other two find m_bNameFailing already set.
    for (int i = 0; i < 3; ++i) {
        Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
    }
    EXPECT_EQ(fnCount("SiteServer 地址 unknown.lan 无法解析, 客户端数据包将不能中转到服务端!"), 1);
}

// What a read that yields no relayable bytes leaves: an empty datagram and an
// over-long one are dropped for their reason on their endpoint; a failed
// receive read nothing and counts nowhere. None of them touches the status.
struct ReadOutcomeCase {
    const char* pszName;
    bool bOnClientSide;
    int nBytes;  // -1: the receive fails
    int nDrop;   // RELAY_DROP_COUNT: counted nowhere
};

const ReadOutcomeCase kReadOutcomeCases[] = {
    {"empty request", true, 0, RELAY_DROP_EMPTY},
    {"empty answer", false, 0, RELAY_DROP_EMPTY},
    {"over-long request", true, RECV_BUFFER_SIZE + 1, RELAY_DROP_TOO_LONG},
    {"over-long answer", false, 600, RELAY_DROP_TOO_LONG},
    {"failed receive, client side", true, -1, RELAY_DROP_COUNT},
    {"failed receive, server side", false, -1, RELAY_DROP_COUNT},
};

TEST_F(RelayEngineTest, ReadsThatYieldNoRecordLandInTheirOutcome) {
    for (const ReadOutcomeCase& c : kReadOutcomeCases) {
        SCOPED_TRACE(c.pszName);
        CFakeLog log;
        CFakeStatus status;
        CFakeEndpoint client{SERVER_PORT};
        CFakeEndpoint server{CLIENT_PORT};
        // A new engine for each row, so every count starts at 0. A numeric server address needs no
        // resolver, and with no own addresses given nothing can be dropped as the relay's own.
        CRelayEngine engine(&log, &status, nullptr, nullptr);
        engine.SetEndpoints(&client, &server);
        engine.SetServerIP("198.19.0.10");
        CFakeEndpoint* pIn = c.bOnClientSide ? &client : &server;
        if (c.nBytes < 0) {
            pIn->QueueError();
        } else {
            // The port suits the direction in each row and the address is the server's, so the
            // size alone can be the reason for the drop.
            pIn->Queue(std::string(static_cast<size_t>(c.nBytes), 'x'), Ip("198.19.0.10"),
                       c.bOnClientSide ? CLIENT_PORT : SERVER_PORT);
        }
        engine.OnSocketReceive(pIn);

        const CRelayStats& stats = engine.Stats();
        const int nEndpoint = c.bOnClientSide ? RELAY_EP_CLIENT : RELAY_EP_SERVER;
        for (int e = 0; e < RELAY_EP_COUNT; ++e) {
            for (int r = 0; r < RELAY_DROP_COUNT; ++r) {
                // Every cell is compared, the zeros too, so a count on the other endpoint or for
                // another reason fails.
                EXPECT_EQ(stats.aDropped[e][r], e == nEndpoint && r == c.nDrop ? 1u : 0u)
                    << RELAY_EP_NAMES[e] << " " << RELAY_DROP_NAMES[r];
            }
        }
        EXPECT_EQ(stats.nRequestsRelayed + stats.nAnswersRelayed, 0u);
        EXPECT_EQ(status.m_nUpdates, 0);
        EXPECT_TRUE(log.m_vLines.empty());
        EXPECT_TRUE(client.m_vSent.empty() && server.m_vSent.empty());
    }
}

// A relayed datagram that does not leave is counted as relayed (the status
// counts are relay attempts) and once more as unsent, for its reason.
struct UnsentCase {
    const char* pszName;
    // Sets the server text itself, because some rows have to prepare the resolver before it. The
    // endpoints are already given to the engine when it runs.
    std::function<void(CRelayEngine&, CFakeResolver&, CFakeEndpoint& client, CFakeEndpoint& server)>
        fnRun;
    uint64_t nRequests;
    uint64_t nAnswers;
    // As the rows below show, the places stand for unresolved, wait expired and send error, in
    // this order.
    uint64_t aRequestsUnsent[RELAY_UNSENT_COUNT];
    uint64_t nAnswersUnsent;
};

void Feed(CRelayEngine& engine, CFakeEndpoint& endpoint, bool bRequest, int nTimes = 1) {
    for (int i = 0; i < nTimes; ++i) {
        endpoint.Queue(Record('u', "PC"), Ip(bRequest ? "198.18.0.11" : "198.19.0.10"),
                       bRequest ? CLIENT_PORT : SERVER_PORT);
        engine.OnSocketReceive(&endpoint);
    }
}

const UnsentCase kUnsentCases[] = {
    {"request refused by the kernel",
     [](CRelayEngine& e, CFakeResolver&, CFakeEndpoint& c, CFakeEndpoint& s) {
         e.SetServerIP("198.19.0.10");
         s.m_bFailSends = true;
         Feed(e, c, true);
     },
     1,
     0,
     {0, 0, 1},
     0},
    {"answer refused by the kernel",
     [](CRelayEngine& e, CFakeResolver&, CFakeEndpoint& c, CFakeEndpoint& s) {
         e.SetServerIP("198.19.0.10");
         c.m_bFailSends = true;
         Feed(e, s, false);
     },
     0,
     1,
     {0, 0, 0},
     1},
    {"queued sends that failed later",
     [](CRelayEngine& e, CFakeResolver&, CFakeEndpoint& c, CFakeEndpoint& s) {
         e.SetServerIP("198.19.0.10");
         Feed(e, c, true);
         Feed(e, s, false);
         // Reports a failure of sends that were accepted earlier. The relayed counts already stand
         // at 1 each and do not grow again; only the unsent counts do.
         e.OnSendFailed(&s);
         e.OnSendFailed(&c);
     },
     1,
     1,
     {0, 0, 1},
     1},
    {"name that never resolved",
     [](CRelayEngine& e, CFakeResolver& r, CFakeEndpoint& c, CFakeEndpoint&) {
         // Failing with no lookup running, so neither of the two requests waits; each is counted
         // as unresolved when it comes.
         r.m_failing.insert("gone.lan");
         e.SetServerIP("gone.lan");
         Feed(e, c, true, 2);
     },
     2,
     0,
     {2, 0, 0},
     0},
    {"lookup found nothing while requests waited",
     [](CRelayEngine& e, CFakeResolver& r, CFakeEndpoint& c, CFakeEndpoint&) {
         r.m_looking.insert("slow.lan");
         e.SetServerIP("slow.lan");
         Feed(e, c, true, 3);
         // Once the lookup has ended without an address, the reason is unresolved and not wait
         // expired, although the requests did wait.
         r.m_looking.clear();
         r.m_failing.insert("slow.lan");
         e.OnResolverWake();
     },
     3,
     0,
     {3, 0, 0},
     0},
    {"waited past the time bound",
     [](CRelayEngine& e, CFakeResolver& r, CFakeEndpoint& c, CFakeEndpoint&) {
         r.m_looking.insert("slow.lan");
         e.SetServerIP("slow.lan");
         Feed(e, c, true, 2);
         // Both deadlines are reached while the lookup still runs, which is what separates wait
         // expired from unresolved.
         r.m_tNow += std::chrono::milliseconds(HOST_WAIT_MS);
         e.OnResolverWake();
     },
     2,
     0,
     {0, 2, 0},
     0},
    {"no room left to wait",
     [](CRelayEngine& e, CFakeResolver& r, CFakeEndpoint& c, CFakeEndpoint&) {
         r.m_looking.insert("slow.lan");
         e.SetServerIP("slow.lan");
         // 64 requests wait and are not counted yet. The 65th finds no room and is the single
         // request in the expected counts.
         Feed(e, c, true, static_cast<int>(HOST_WAIT_MAX) + 1);
     },
     1,
     0,
     {0, 1, 0},
     0},
    {"server address changed while requests waited",
     [](CRelayEngine& e, CFakeResolver& r, CFakeEndpoint& c, CFakeEndpoint&) {
         r.m_looking.insert("slow.lan");
         e.SetServerIP("slow.lan");
         Feed(e, c, true, 2);
         // The change of address counts the waiting requests under wait expired, even though the
         // clock has not moved.
         e.SetServerIP("198.19.0.10");
     },
     2,
     0,
     {0, 2, 0},
     0},
    {"waiting requests that leave are not unsent",
     [](CRelayEngine& e, CFakeResolver& r, CFakeEndpoint& c, CFakeEndpoint&) {
         r.m_looking.insert("slow.lan");
         e.SetServerIP("slow.lan");
         Feed(e, c, true, 2);
         r.m_looking.clear();
         r.m_known["slow.lan"] = Ip("198.19.0.10");
         // The sends are accepted, so both requests count as relayed and none as unsent, however
         // they came to leave the queue.
         e.OnResolverWake();
     },
     2,
     0,
     {0, 0, 0},
     0},
};

TEST_F(RelayEngineTest, UnsentRequestsAndAnswersAreCountedByReason) {
    for (const UnsentCase& c : kUnsentCases) {
        SCOPED_TRACE(c.pszName);
        CFakeLog log;
        CFakeStatus status;
        CFakeResolver resolver;
        CFakeEndpoint client{SERVER_PORT};
        CFakeEndpoint server{CLIENT_PORT};
        CRelayEngine engine(&log, &status, &resolver, nullptr);
        engine.SetEndpoints(&client, &server);
        c.fnRun(engine, resolver, client, server);

        const CRelayStats& stats = engine.Stats();
        EXPECT_EQ(stats.nRequestsRelayed, c.nRequests);
        EXPECT_EQ(stats.nAnswersRelayed, c.nAnswers);
        for (int r = 0; r < RELAY_UNSENT_COUNT; ++r) {
            EXPECT_EQ(stats.aRequestsUnsent[r], c.aRequestsUnsent[r]) << RELAY_UNSENT_NAMES[r];
        }
        EXPECT_EQ(stats.nAnswersUnsentSendError, c.nAnswersUnsent);
        // The status line shows the relayed counts, unsent or not.
        EXPECT_EQ(status.m_strText, ComposeStatusText(c.nRequests, c.nAnswers));
    }
}

// The status counts are 64 bits; below 2^31 their text is what a 32-bit
// "%d" gave, and past it the count goes on rather than turning negative.
TEST_F(RelayEngineTest, StatusCountsGoOnPastTwoToTheThirtyFirst) {
    struct CountCase {
        uint64_t nSeed;
        const char* pszAfterOne;
    };
    // Each seed grows by one request and one answer. 2147483646 ends on the largest signed 32-bit
    // value, the next seed steps past it, and 4294967295 steps past the unsigned 32-bit range as
    // well.
    const CountCase aCases[] = {
        {0, "客户包: 1 , 服务包: 1"},
        {2147483645u, "客户包: 2147483646 , 服务包: 2147483646"},
        {2147483646u, "客户包: 2147483647 , 服务包: 2147483647"},
        {2147483647u, "客户包: 2147483648 , 服务包: 2147483648"},
        {4294967295u, "客户包: 4294967296 , 服务包: 4294967296"},
    };
    m_engine.SetServerIP("198.19.0.10");
    for (const CountCase& c : aCases) {
        m_engine.SetCounters(c.nSeed, c.nSeed);
        Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT);
        Receive(&m_server, Record('r', "A"), "198.19.0.10", SERVER_PORT);
        EXPECT_EQ(m_status.m_strText, c.pszAfterOne);
        // The "%d" comparison needs a value that fits an int, so the last two rows skip it and
        // rely on the text in the table alone.
        if (c.nSeed + 1 <= 2147483647u) {
            const int nCount = static_cast<int>(c.nSeed + 1);
            EXPECT_EQ(m_status.m_strText, FormatText("客户包: %d , 服务包: %d", nCount, nCount));
        }
    }
}

// The silent server, on a clock that the test moves.
class SilentServerTest : public RelayEngineTest {
protected:
    SilentServerTest() {
        // Without a timer SendRequest returns before it starts the watch, so this call is what
        // turns the silence warning on. The resolver's clock plays no part, as the server is
        // numeric.
        m_engine.SetTimer(&m_timer);
        m_engine.SetServerIP("198.19.0.10");
    }
    void Request() { Receive(&m_client, Record('q', "A"), "198.18.0.11", CLIENT_PORT); }
    void Answer() { Receive(&m_server, Record('r', "A"), "198.19.0.10", SERVER_PORT); }
    void After(int nMs) {
        // Passes OnDeadline along for a wake-up that falls due while the clock moves, in place of
        // the front end's call.
        m_timer.Advance(nMs, [this] { m_engine.OnDeadline(); });
    }
    int Lines(const std::string& strLine) const {
        return static_cast<int>(std::count(m_log.m_vLines.begin(), m_log.m_vLines.end(), strLine));
    }
    int Warnings() const {
        return Lines("SiteServer 198.19.0.10 已 60 秒无应答, 请检查服务端和网络!");
    }
    int Recoveries() const { return Lines("SiteServer 198.19.0.10 恢复应答!"); }

    CFakeTimer m_timer;
};

TEST_F(SilentServerTest, WarnsOncePerSilenceAndOnceWhenAnswersComeAgain) {
    Request();
    EXPECT_TRUE(m_timer.m_bArmed);
    // One millisecond short of the limit. The warning comes at exactly 60000 ms, because
    // OnDeadline puts it off only while the time is less than the due time.
    After(SERVER_SILENT_MS - 1);
    EXPECT_EQ(Warnings(), 0);
    After(1);
    EXPECT_EQ(Warnings(), 1);
    // More requests and more time: still the one line, and no wake-ups.
    for (int i = 0; i < 5; ++i) {
        Request();
        After(SERVER_SILENT_MS * 2);
    }
    EXPECT_EQ(Warnings(), 1);
    // m_bAwaiting has stayed true since the first request, so the later ones found a watch already
    // running and asked for no wake-up.
    EXPECT_FALSE(m_timer.m_bArmed);

    Answer();
    EXPECT_EQ(Recoveries(), 1);
    EXPECT_EQ(m_log.m_vLines.back(), "SiteServer 198.19.0.10 恢复应答!");
    // The first answer cleared the silence flag, so this one writes only its own relay line.
    Answer();
    After(SERVER_SILENT_MS * 2);
    EXPECT_EQ(Recoveries(), 1);
    EXPECT_EQ(Warnings(), 1);

    // A new request after the recovery starts a new silence.
    Request();
    After(SERVER_SILENT_MS);
    EXPECT_EQ(Warnings(), 2);
    Answer();
    EXPECT_EQ(Recoveries(), 2);
}

TEST_F(SilentServerTest, NothingWhileNoRequestWaitsForAnAnswer) {
    // Idle: no wake-up is ever asked for.
    After(SERVER_SILENT_MS * 3);
    // An answer nobody waits for is relayed like any other, but it starts no watch: only a request
    // that has left asks for a wake-up.
    Answer();
    After(SERVER_SILENT_MS * 3);
    EXPECT_EQ(m_timer.m_nWakeAsks, 0);

    // Answered in time: the wake-up comes, finds nothing waiting, asks no more.
    Request();
    After(10);
    Answer();
    After(SERVER_SILENT_MS);
    EXPECT_FALSE(m_timer.m_bArmed);
    // The wake-up asked for by the request has come and was used up. OnDeadline found the answer
    // already there and did not ask again.
    EXPECT_EQ(m_timer.m_nWakeAsks, 1);

    // A request that never left (the kernel refused it) waits for nothing.
    m_server.m_bFailSends = true;
    Request();
    After(SERVER_SILENT_MS * 2);
    // No wake-up was pending at this point, so the unchanged number shows that the refused send
    // never reached the watch.
    EXPECT_EQ(m_timer.m_nWakeAsks, 1);

    // A new server address: the old one's silence is not reported.
    m_server.m_bFailSends = false;
    Request();
    // The wake-up asked for by the request still comes, but SetServerIP has ended the wait, so
    // OnDeadline finds nothing to report.
    m_engine.SetServerIP("198.19.0.20");
    After(SERVER_SILENT_MS * 2);
    EXPECT_EQ(Warnings(), 0);
    EXPECT_EQ(Recoveries(), 0);
    // The answered request, the refused one and the one before the change of address; a refused
    // send counts as relayed too.
    EXPECT_EQ(m_engine.GetClientPackets(), 3u);
}

TEST_F(SilentServerTest, TheSilenceCountsFromTheOldestUnansweredRequest) {
    Request();
    After(10'000);
    Answer();
    After(20'000);
    Request();  // at 30 s; the wake-up asked for 60 s stays
    Request();  // the later one does not move it
    // The clock reaches 60 s and the first wake-up comes. The wait began at 30 s, so it is only
    // half over and OnDeadline asks again instead of warning.
    After(30'000);
    EXPECT_EQ(Warnings(), 0);
    EXPECT_TRUE(m_timer.m_bArmed);  // asked again, for 90 s
    // Goes to 89999 ms, one millisecond before the limit counted from the request at 30 s.
    After(SERVER_SILENT_MS / 2 - 1);
    EXPECT_EQ(Warnings(), 0);
    After(1);
    EXPECT_EQ(Warnings(), 1);
    // One question for 60 s and one for 90 s. The two requests at 30 s added none, because a
    // wake-up was already on its way.
    EXPECT_EQ(m_timer.m_nWakeAsks, 2);
}

TEST_F(SilentServerTest, TheLastRelayedTimesAreStamped) {
    EXPECT_EQ(m_engine.Stats().nLastRequestRelayedMs, 0);
    EXPECT_EQ(m_engine.Stats().nLastAnswerRelayedMs, 0);
    Request();
    // The clock stands still between calls of After, so the time read here is the one the request
    // was stamped with.
    const int64_t nRequestAt = m_timer.m_nUnixMs;
    After(250);
    Answer();
    Receive(&m_server, Record('r', "A"), "198.19.0.99", SERVER_PORT);  // not the server
    EXPECT_EQ(m_engine.Stats().nLastRequestRelayedMs, nRequestAt);
    EXPECT_EQ(m_engine.Stats().nLastAnswerRelayedMs, nRequestAt + 250);
}

TEST_F(RelayEngineTest, NotificationsForOtherEndpointsAreIgnored) {
    // The engine tells endpoints apart by pointer. The datagram would pass as a request by its
    // sender port, but it stays unread because the check comes before the read.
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
        // Compared with the number before the call, so the helper can be used many times within
        // one test. A dropped request must also leave the log as it was.
        const bool bSent = m_server.m_vSent.size() == nSent + 1;
        EXPECT_EQ(m_log.m_vLines.size(), nLines + (bSent ? 1 : 0));
        return bSent;
    }

    uint32_t ToldLeg() const {
        // All ones means that the client side was never told anything, which differs from 0, the
        // value for no leg.
        return m_client.m_vServerLegs.empty() ? 0xFFFFFFFFu : m_client.m_vServerLegs.back();
    }

    CRouteLeg m_routes;
    int m_nQueries = 0;
    // Answers each question from m_routes whatever server it is asked about, so a test changes the
    // routes by assigning that member. With the interval at zero the tests expect the change to
    // count from the next request.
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
        // Clearing the text makes the address in service 0. Otherwise the same address would count
        // as unchanged in FilterServer, and the leg would not be given it anew under this row's
        // routes.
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
    // Interface 2 was the server's leg a moment ago. CameByServerLeg refreshes before it decides,
    // so this request is already judged by the new route.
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
    // With address 0 the leg is known to be none, so the routes are not asked about it.
    EXPECT_EQ(m_nQueries, nQueries);
}

TEST_F(RelayEngineLegTest, AnswersAndTheHostsOwnDatagramsAreNotAffected) {
    m_engine.SetServerIP("198.19.0.10");
    // The server's answer comes in by its leg, as it always does.
    Receive(&m_server, Record('a', "PC-01"), "198.19.0.10", SERVER_PORT);
    // The question of the leg is put only for datagrams on the client-facing endpoint, so this
    // answer passes although its sender lies in the server's own subnet.
    ASSERT_EQ(m_client.m_vSent.size(), 1u);
    EXPECT_EQ(m_client.m_vSent[0].nAddr, RELAY_BROADCAST_ADDR);
    EXPECT_EQ(m_engine.GetServerPackets(), 1);
}

}  // namespace

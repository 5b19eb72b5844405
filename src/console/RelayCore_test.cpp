/*
 * Checks the wiring of a real core with fake endpoints, in-memory settings and a still clock. The
 * tests act as the socket layer and the front end's event loop: they queue a datagram and call
 * OnSocketReceive, or call OnResolverWake and OnTimer by hand. The name lookup runs on a real
 * worker thread, so tests that use a name wait for its post before they go on. Results are read
 * from what the endpoints sent, the log list, the snapshot and the pointers each endpoint was
 * given.
 */
#include "console/RelayCore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "relay/FakeRelay_test.h"
#include "relay/NetAddress.h"

namespace {

// A text that does not parse marks the test as failed but does not stop it, and the message names
// the text.
uint32_t Ip(const char* psz) {
    uint32_t n = 0;
    EXPECT_TRUE(ParseDottedDecimal(psz, &n)) << psz;
    return n;
}

// One fixed reading, 2026-03-04 05:06:07 local time.
class CStillClock : public IClock {
public:
    // With this reading ToLocalTime computes the seconds as 42 - 35 = 7, so each log stamp ends in
    // 07 and shows that the given clock was asked.
    int64_t Now() override { return 42; }
    bool ToLocalTime(int64_t nTime, CLocalTime* pLocal) override {
        *pLocal = CLocalTime{2026, 3, 4, 5, 6, static_cast<int>(nTime - 35)};
        return true;
    }
};

// Counts the calls of the post function and notes their threads.
struct CPosts {
    // Guards vThreads, which the resolver's worker fills while the test's thread reads it.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::thread::id> vThreads;
};

// Notes whom it hands its datagrams to and which batch it opens, and
// reports a receive buffer and what only it counts.
class CWiredEndpoint : public CFakeEndpoint {
public:
    // Just keeps the pointer, so a test can compare it with the core's engine and see it null
    // after the core is gone.
    void SetOwner(IDatagramOwner* pOwner) override { m_pOwner = pOwner; }
    void SetBatch(CRelayBatch* pBatch) override { m_pBatch = pBatch; }
    int ReceiveBufferGranted() const override { return m_nGranted; }
    void AddStats(ERelayEndpointIndex eIndex, CRelayStats* pStats) const override {
        pStats->aKernelDrops[eIndex] += m_nKernelDrops;
        if (m_nCopies != 0) {
            pStats->vAnswerCopies.emplace_back("veth-c1", m_nCopies);
        }
    }
    IDatagramOwner* m_pOwner = nullptr;
    CRelayBatch* m_pBatch = nullptr;
    int m_nGranted = 0;
    uint64_t m_nKernelDrops = 0;
    uint64_t m_nCopies = 0;
};

class RelayCoreTest : public ::testing::Test {
protected:
    CRelayCoreParts Parts() {
        CRelayCoreParts parts(&m_list, &m_status, &m_layer, &m_client, &m_server);
        parts.pSettings = &m_settings;
        parts.pClock = &m_clock;
        // The function holds its own share of the posts, so they live as long as any copy of the
        // function does.
        std::shared_ptr<CPosts> pPosts = m_pPosts;
        parts.fnPostWake = [pPosts] {
            std::lock_guard<std::mutex> lock(pPosts->mutex);
            pPosts->vThreads.push_back(std::this_thread::get_id());
            pPosts->cv.notify_all();
        };
        // Every name is 198.19.0.77, at once.
        parts.fnLookup = [](const std::string&, uint32_t* pAddr) {
            return ParseDottedDecimal("198.19.0.77", pAddr);
        };
        return parts;
    }

    class CSettings : public IServerSettings {
    public:
        std::string ReadServerIP() override { return m_strStored; }
        uint32_t WriteServerIP(const std::string& strIP) override {
            m_strStored = strIP;
            return 0;
        }
        std::string Location() override { return "memory"; }
        std::string m_strStored;
    };

    std::shared_ptr<CPosts> m_pPosts = std::make_shared<CPosts>();
    CMemoryLogList m_list;
    CFakeStatus m_status;
    CFakeLayer m_layer;
    CWiredEndpoint m_client;
    CWiredEndpoint m_server;
    CSettings m_settings;
    CStillClock m_clock;
};

std::string Request() {
    return std::string(RELAY_RECORD_SIZE, 'q');
}

TEST_F(RelayCoreTest, RelaysBetweenTheGivenEndpointsAndLogsOnTheGivenListAndClock) {
    CRelayCore core(Parts());
    // Applied before opening, so the log begins with the update line and the ready lines come
    // after it.
    core.ApplyServerAddress("198.19.0.10");
    ASSERT_TRUE(core.OpenEndpoints());
    EXPECT_EQ(core.OpenEndpointCount(), 2);
    EXPECT_EQ(m_settings.m_strStored, "198.19.0.10");

    m_client.Queue(Request(), Ip("198.18.0.11"), CLIENT_PORT);
    core.Engine().OnSocketReceive(&m_client);
    ASSERT_EQ(m_server.m_vSent.size(), 1u);  // out of the server-facing endpoint
    EXPECT_EQ(m_server.m_vSent[0].nAddr, Ip("198.19.0.10"));
    EXPECT_EQ(m_server.m_vSent[0].nPort, SERVER_PORT);
    EXPECT_TRUE(m_client.m_vSent.empty());
    EXPECT_EQ(m_status.m_strText, "客户包: 1 , 服务包: 0");
    ASSERT_EQ(m_list.Lines().size(), 4u);  // updated, two ready lines, the request
    for (const std::string& strLine : m_list.Lines()) {
        EXPECT_EQ(strLine.rfind("[2026-03-04 05:06:07] ", 0), 0u) << strLine;
    }
    EXPECT_EQ(m_list.Lines()[0], "[2026-03-04 05:06:07] SiteServer IP 地址已更新!");
}

TEST_F(RelayCoreTest, TheResolverPostsItsWakeFromItsWorkerAndTheNameThenServes) {
    CRelayCore core(Parts());
    core.Engine().SetServerIP("siteserver.test");  // the lookup starts here
    {
        std::unique_lock<std::mutex> lock(m_pPosts->mutex);
        // The predicate also covers a post that came before the wait began. Thirty seconds is just
        // a ceiling; the wait ends with the first post.
        ASSERT_TRUE(m_pPosts->cv.wait_for(lock, std::chrono::seconds(30),
                                          [&] { return !m_pPosts->vThreads.empty(); }));
        EXPECT_NE(m_pPosts->vThreads[0], std::this_thread::get_id());
    }
    core.OnResolverWake();  // as the front end's posted call does
    ASSERT_TRUE(core.OpenEndpoints());
    m_client.Queue(Request(), Ip("198.18.0.11"), CLIENT_PORT);
    core.Engine().OnSocketReceive(&m_client);
    ASSERT_EQ(m_server.m_vSent.size(), 1u);
    EXPECT_EQ(m_server.m_vSent[0].nAddr, Ip("198.19.0.77"));
}

TEST_F(RelayCoreTest, BothEndpointsHandTheirDatagramsToTheEngineInTheOneBatch) {
    CRelayCore core(Parts());
    for (CWiredEndpoint* pEndpoint : {&m_client, &m_server}) {
        ASSERT_EQ(pEndpoint->m_pOwner, static_cast<IDatagramOwner*>(&core.Engine()));
        EXPECT_EQ(pEndpoint->m_pBatch, &core.Batch());
    }
    core.ApplyServerAddress("198.19.0.10");
    ASSERT_TRUE(core.OpenEndpoints());
    // A request and its answer, each through its endpoint's owner.
    m_client.Queue(Request(), Ip("198.18.0.11"), CLIENT_PORT);
    m_client.m_pOwner->OnSocketReceive(&m_client);
    // The answer comes from the address in service and SERVER_PORT, and the engine counts it as a
    // server packet.
    m_server.Queue(std::string(RELAY_RECORD_SIZE, 'a'), Ip("198.19.0.10"), SERVER_PORT);
    m_server.m_pOwner->OnSocketReceive(&m_server);
    EXPECT_EQ(core.Engine().GetClientPackets(), 1);
    EXPECT_EQ(core.Engine().GetServerPackets(), 1);
    ASSERT_EQ(m_client.m_vSent.size(), 1u);
    EXPECT_EQ(m_client.m_vSent[0].nAddr, RELAY_BROADCAST_ADDR);
}

TEST_F(RelayCoreTest, TheSnapshotGathersEveryCounterFromWhereItIsKept) {
    CRelayCoreParts parts = Parts();
    parts.fnAddStats = [](CRelayStats* pStats) { pStats->nLogLinesDropped = 17; };
    CRelayCore core(parts);
    // 4 << 20 is 4,194,304 bytes. The two endpoints get different sizes and drop counts, so a
    // swapped index would show.
    m_client.m_nGranted = 4 << 20;
    m_server.m_nGranted = 212992;
    m_client.m_nKernelDrops = 3;
    m_server.m_nKernelDrops = 5;
    m_client.m_nCopies = 2;
    core.Engine().SetServerIP("siteserver.test");
    {
        // The lookup finishes on its worker, which then posts.
        std::unique_lock<std::mutex> lock(m_pPosts->mutex);
        ASSERT_TRUE(m_pPosts->cv.wait_for(lock, std::chrono::seconds(30),
                                          [&] { return !m_pPosts->vThreads.empty(); }));
    }
    core.OnResolverWake();
    // This request is counted as dropped and the next one as relayed, so each of the two counters
    // must read exactly 1.
    m_client.Queue(Request(), Ip("198.18.0.11"), 4000);  // a wrong port
    core.Engine().OnSocketReceive(&m_client);
    m_client.Queue(Request(), Ip("198.18.0.11"), CLIENT_PORT);
    core.Engine().OnSocketReceive(&m_client);

    const CRelayStats stats = core.GetStats();
    EXPECT_EQ(stats.nRequestsRelayed, 1u);
    EXPECT_EQ(stats.aDropped[RELAY_EP_CLIENT][RELAY_DROP_WRONG_PORT], 1u);
    EXPECT_EQ(stats.aReceiveBufferBytes[RELAY_EP_CLIENT], 4u << 20);
    EXPECT_EQ(stats.aReceiveBufferBytes[RELAY_EP_SERVER], 212992u);
    EXPECT_EQ(stats.aKernelDrops[RELAY_EP_CLIENT], 3u);
    EXPECT_EQ(stats.aKernelDrops[RELAY_EP_SERVER], 5u);
    ASSERT_EQ(stats.vAnswerCopies.size(), 1u);
    EXPECT_EQ(stats.vAnswerCopies[0], (std::pair<std::string, uint64_t>("veth-c1", 2)));
    EXPECT_EQ(stats.nLookupsResolved, 1u);
    EXPECT_EQ(stats.nLookupsFailed, 0u);
    EXPECT_EQ(stats.nLogLinesDropped, 17u);
    EXPECT_EQ(stats.strServerText, "siteserver.test");
    // The text stays the name; the address is the lookup's, written out by AddrToText.
    EXPECT_EQ(stats.strServerAddress, "198.19.0.77");
}

TEST_F(RelayCoreTest, TheFrontEndsTimerCarriesTheSilentServerWarning) {
    std::vector<int> vArmed;
    CRelayCoreParts parts = Parts();
    // vArmed is declared before the core, so the reference stays valid for as long as the core can
    // call this.
    parts.fnArmTimer = [&vArmed](int nDelayMs) { vArmed.push_back(nDelayMs); };
    CRelayCore core(parts);
    core.ApplyServerAddress("198.19.0.10");
    ASSERT_TRUE(core.OpenEndpoints());
    EXPECT_TRUE(vArmed.empty());  // nothing waits: no timer
    m_client.Queue(Request(), Ip("198.18.0.11"), CLIENT_PORT);
    core.Engine().OnSocketReceive(&m_client);
    ASSERT_EQ(vArmed.size(), 1u);
    // Some time may pass between the engine's reading of the clock and WakeAt's own, so the delay
    // can fall slightly under SERVER_SILENT_MS; the bound allows one second.
    EXPECT_GE(vArmed[0], SERVER_SILENT_MS - 1000);
    EXPECT_LE(vArmed[0], SERVER_SILENT_MS);
    // Calendar time in milliseconds; a value in seconds would be a thousand times smaller and
    // fail.
    EXPECT_GT(core.GetStats().nLastRequestRelayedMs, 1'700'000'000'000);
    // Fired early (the time has not come): it asks again for the rest.
    core.OnTimer();
    ASSERT_EQ(vArmed.size(), 2u);
    EXPECT_GT(vArmed[1], SERVER_SILENT_MS - 1000);
    EXPECT_EQ(m_list.Lines().back().find("无应答"), std::string::npos);
}

TEST_F(RelayCoreTest, GoingAwayClosesEndpointsThatAreStillOpenAndUnwiresThem) {
    // Held by pointer so that the core can be destroyed while the endpoints live on to be
    // examined.
    auto pCore = std::make_unique<CRelayCore>(Parts());
    ASSERT_TRUE(pCore->OpenEndpoints());
    pCore.reset();
    for (CWiredEndpoint* pEndpoint : {&m_client, &m_server}) {
        EXPECT_EQ(pEndpoint->LocalPort(), 0);
        EXPECT_EQ(pEndpoint->m_pOwner, nullptr);  // neither engine nor batch is left behind
        EXPECT_EQ(pEndpoint->m_pBatch, nullptr);
    }
}

TEST_F(RelayCoreTest, SettingsFileIsUsedWhereNoneIsGiven) {
    const std::string strPath = ::testing::TempDir() + "relaycore_test.ini";
    // A file left by an earlier run could hold an address already and hide a failed write.
    std::remove(strPath.c_str());
    CRelayCoreParts parts = Parts();
    // A null pSettings makes the core fall back to its own settings file at strSettingsPath.
    parts.pSettings = nullptr;
    parts.strSettingsPath = strPath;
    {
        // The first core is gone before the second is built, so the address read below can come
        // only from the file.
        CRelayCore core(parts);
        EXPECT_EQ(core.Settings().Location(), strPath);
        EXPECT_EQ(core.ApplyServerAddress("198.19.0.10"), 0u);
    }
    CRelayCore core(parts);
    EXPECT_EQ(core.Settings().ReadServerIP(), "198.19.0.10");
    std::remove(strPath.c_str());
}

}  // namespace

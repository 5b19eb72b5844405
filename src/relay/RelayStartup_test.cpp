/*
 * Runs the opening and closing of the two endpoints against in-memory fakes and compares the
 * complete list of log lines, so a missing, extra or misplaced line fails a test. One table makes
 * each step fail in turn and checks which endpoints remain open. A second table varies the buffer
 * sizes asked and granted and checks the single warning line.
 */
#include "relay/RelayStartup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay/FakeRelay_test.h"

namespace {

// An endpoint whose Create and AllowBroadcast succeed or fail as the test sets them. A nonzero
// m_nPort is its only mark of being open, and LocalPort and the buffer sizes all follow from it.
class CFakeOpenable : public IOpenableEndpoint {
public:
    // Receiving and sending play no part in opening, so these two only satisfy the interface:
    // nothing can be read, and a send reports its full length.
    int ReceiveFrom(void*, int, uint32_t*, uint16_t*) override { return RELAY_SOCKET_ERROR; }
    int SendTo(const void*, int nLen, uint32_t, uint16_t) override { return nLen; }
    uint16_t LocalPort() const override { return m_nPort; }
    bool Create(uint16_t nPort) override {
        m_vCalls.push_back("create " + std::to_string(nPort));
        // The call is recorded before this check, but the port is not set on failure, so a failed
        // endpoint still counts as closed.
        if (!m_bCreateOk) {
            return false;
        }
        m_nPort = nPort;
        return true;
    }
    // Leaves m_nPort alone even when it fails, which is why a case with a broadcast failure
    // expects the endpoint to be open still.
    bool AllowBroadcast() override {
        m_vCalls.push_back("broadcast");
        return m_bBroadcastOk;
    }
    void Close() override {
        m_vCalls.push_back("close");
        m_nPort = 0;
    }
    // Both sizes are 0 unless the endpoint is open, as the interface requires; the report then
    // passes over an endpoint whose Create failed.
    int ReceiveBufferAsked() const override { return m_nPort != 0 ? m_nAsked : 0; }
    int ReceiveBufferGranted() const override { return m_nPort != 0 ? m_nGranted : 0; }
    int m_nAsked = 0;
    int m_nGranted = 0;
    bool m_bCreateOk = true;
    bool m_bBroadcastOk = true;
    uint16_t m_nPort = 0;
    std::vector<std::string> m_vCalls;
};

// The five flags stand in the order in which the steps run, so the first false one is where the
// opening must stop. The last two fields tell which endpoints are open after that, before anything
// is closed.
struct StartupCase {
    const char* pszName;
    bool bLayer, bClientCreate, bClientBroadcast, bServerCreate, bServerBroadcast;
    const char* pszServerIP;
    bool bResult;
    std::vector<std::string> vLines;
    bool bClientOpen, bServerOpen;
};

// Written out here instead of taken from the TEXT_ constants, so that an accidental change to a
// constant's text fails the test.
const char* const kReadyClient = "已就绪...,等待客户端中转请求!";
const char* const kReadyNoServer = "已就绪...,SiteServer地址未设置,客户端数据包将不能中转到服务端!";
const char* const kReadyServer = "已就绪...,等待服务端中转请求!";

class RelayStartupTest : public ::testing::TestWithParam<StartupCase> {};

TEST_P(RelayStartupTest, StepsLogTheirLinesAndStopAtTheFirstFailure) {
    const StartupCase& c = GetParam();
    CFakeLayer layer;
    layer.m_bOk = c.bLayer;
    CFakeOpenable client, server;
    client.m_bCreateOk = c.bClientCreate;
    client.m_bBroadcastOk = c.bClientBroadcast;
    server.m_bCreateOk = c.bServerCreate;
    server.m_bBroadcastOk = c.bServerBroadcast;
    CFakeLog log;

    // An empty pszServerIP selects the line saying that no server is set; it does not make the
    // opening fail.
    EXPECT_EQ(OpenRelayEndpoints(&layer, &client, &server, c.pszServerIP, &log), c.bResult);
    EXPECT_EQ(log.m_vLines, c.vLines);
    EXPECT_EQ(client.LocalPort() != 0, c.bClientOpen);
    EXPECT_EQ(server.LocalPort() != 0, c.bServerOpen);

    // Closing is run after every outcome, also when neither endpoint was opened. The fake records
    // each Close call, so the call lists cannot be empty when back() reads them.
    CloseRelayEndpoints(&client, &server);
    EXPECT_EQ(client.m_vCalls.back(), "close");
    EXPECT_EQ(server.m_vCalls.back(), "close");
}

// In Port9921Taken the client side is ready before the server side fails, so the log holds its
// readiness line and then the error. Broadcast9921Fails expects false with both endpoints open,
// because a failed step undoes none of the earlier ones. The server address is empty in two cases,
// which covers the other readiness line on success and on failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayStartupTest,
    ::testing::Values(StartupCase{"AllOpen",
                                  true,
                                  true,
                                  true,
                                  true,
                                  true,
                                  "198.19.0.10",
                                  true,
                                  {kReadyClient, kReadyServer},
                                  true,
                                  true},
                      StartupCase{"AllOpenNoServer",
                                  true,
                                  true,
                                  true,
                                  true,
                                  true,
                                  "",
                                  true,
                                  {kReadyNoServer, kReadyServer},
                                  true,
                                  true},
                      StartupCase{"SocketLayerFails",
                                  false,
                                  true,
                                  true,
                                  true,
                                  true,
                                  "1.2.3.4",
                                  false,
                                  {"初始化 Socket 出错!"},
                                  false,
                                  false},
                      StartupCase{"Port9920Taken",
                                  true,
                                  false,
                                  true,
                                  true,
                                  true,
                                  "1.2.3.4",
                                  false,
                                  {"构建 Socket 9920 出错, 可能端口已被占用!"},
                                  false,
                                  false},
                      StartupCase{"Broadcast9920Fails",
                                  true,
                                  true,
                                  false,
                                  true,
                                  true,
                                  "1.2.3.4",
                                  false,
                                  {"设置 BROADCAST 9920 属性出错!"},
                                  true,
                                  false},
                      StartupCase{"Port9921Taken",
                                  true,
                                  true,
                                  true,
                                  false,
                                  true,
                                  "1.2.3.4",
                                  false,
                                  {kReadyClient, "构建 Socket 9921 出错, 可能端口已被占用!"},
                                  true,
                                  false},
                      StartupCase{"Broadcast9921Fails",
                                  true,
                                  true,
                                  true,
                                  true,
                                  false,
                                  "",
                                  false,
                                  {kReadyNoServer, "设置 BROADCAST 9921 属性出错!"},
                                  true,
                                  true}),
    [](const auto& info) { return std::string(info.param.pszName); });

// The warning needs a grant strictly below what was asked, so equal and larger grants stay silent,
// and so does an endpoint that asks for nothing.
TEST(RelayStartupBufferTest, OneLineSaysWhenAnOpenEndpointGotLessThanItAsked) {
    // Both numbers are fixed in this text, so every case that expects the line must end with
    // 212992 as the smallest grant and 4194304 as the size asked.
    const char* const kSmall =
        "接收缓冲区只有 212992 字节 (要求 4194304 字节), 突发的数据包可能丢失, 请调高 "
        "net.core.rmem_max!";
    const int kAsk = 4194304;
    // Where both sides are granted 212992, the second is not smaller than the first, and one line
    // results. With 300000 and 212992 the server side's value takes over. In the last case the
    // server side would be granted 1, but it never opens, so the line names the client side's
    // 212992.
    struct {
        const char* pszName;
        int nClientAsked, nClientGranted, nServerAsked, nServerGranted;
        bool bServerOpens;
        std::vector<std::string> vLines;
    } aCases[] = {
        {"granted in full", kAsk, kAsk, kAsk, kAsk, true, {kReadyClient, kReadyServer}},
        {"more than asked", kAsk, kAsk + 1, kAsk, kAsk, true, {kReadyClient, kReadyServer}},
        {"nothing asked", 0, 0, 0, 0, true, {kReadyClient, kReadyServer}},
        {"both capped: one line",
         kAsk,
         212992,
         kAsk,
         212992,
         true,
         {kReadyClient, kReadyServer, kSmall}},
        {"the smaller of two is named",
         kAsk,
         300000,
         kAsk,
         212992,
         true,
         {kReadyClient, kReadyServer, kSmall}},
        {"server side capped",
         kAsk,
         kAsk,
         kAsk,
         212992,
         true,
         {kReadyClient, kReadyServer, kSmall}},
        {"the side that opened counts",
         kAsk,
         212992,
         kAsk,
         1,
         false,
         {kReadyClient, "构建 Socket 9921 出错, 可能端口已被占用!", kSmall}},
    };
    // Each round builds new fakes and a new log, so neither open ports nor log lines carry over
    // from the case before.
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        CFakeLayer layer;
        CFakeOpenable client, server;
        client.m_nAsked = c.nClientAsked;
        client.m_nGranted = c.nClientGranted;
        server.m_nAsked = c.nServerAsked;
        server.m_nGranted = c.nServerGranted;
        // The only step these cases can make fail, so the same flag is also the result expected
        // from OpenRelayEndpoints.
        server.m_bCreateOk = c.bServerOpens;
        CFakeLog log;
        EXPECT_EQ(OpenRelayEndpoints(&layer, &client, &server, "198.19.0.10", &log),
                  c.bServerOpens);
        EXPECT_EQ(log.m_vLines, c.vLines);
    }
}

}  // namespace

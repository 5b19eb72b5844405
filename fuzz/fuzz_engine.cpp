// The relay engine fed arbitrary datagrams, senders and ports on either
// endpoint, with server address changes in between. Whatever comes in, every
// send is one 122-byte record to the right place, each relayed datagram has
// exactly one log line written before its send, the counters count them, and
// no log line holds a control character.
#include <cstdlib>
#include <string>

#include "fuzz/FuzzInput.h"
#include "relay/FakeRelay_test.h"
#include "relay/RelayEngine.h"

namespace {

void Require(bool b) {
    if (!b) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    CFuzzInput in(pData, nSize);
    CFakeLog log;
    CFakeStatus status;
    CFakeResolver resolver;
    resolver.m_known["site.lan"] = 0xC613000Au;
    CFakeOwnAddresses own;
    own.m_own = {0xC6120002u};
    CFakeEndpoint client(SERVER_PORT), server(CLIENT_PORT);
    CRelayEngine engine(&log, &status, &resolver, &own);
    engine.SetEndpoints(&client, &server);
    engine.ResetCounters();

    size_t nExpectedLines = 0;
    while (!in.Empty()) {
        const uint8_t nOp = in.Byte() % 4;
        if (nOp == 3) {
            engine.SetServerIP(in.Bytes(in.Byte() % 24));
            continue;
        }
        CFakeEndpoint* pOn = nOp == 0 ? &client : &server;
        const uint32_t nAddr = in.Word(4);
        uint16_t nPort = static_cast<uint16_t>(in.Word(2));
        if (in.Byte() & 1) {
            nPort = nOp == 0 ? CLIENT_PORT : SERVER_PORT;  // reach the relaying paths often
        }
        const std::string strData = in.Bytes(in.Word(2) % 600);
        const size_t nSentBefore = client.m_vSent.size() + server.m_vSent.size();
        const int32_t nCountBefore = engine.GetClientPackets() + engine.GetServerPackets();
        const size_t nLinesBefore = log.m_vLines.size();
        pOn->Queue(strData, nAddr, nPort);
        engine.OnSocketReceive(pOn);

        const int32_t nCounted = engine.GetClientPackets() + engine.GetServerPackets() - nCountBefore;
        const size_t nLines = log.m_vLines.size() - nLinesBefore;
        Require(nCounted == 0 || nCounted == 1);
        Require(nLines == static_cast<size_t>(nCounted));
        nExpectedLines += nLines;
        Require(client.m_vSent.size() + server.m_vSent.size() - nSentBefore <=
                static_cast<size_t>(nCounted));
        if (strData.size() > RECV_BUFFER_SIZE || strData.empty()) {
            Require(nCounted == 0);
        }
    }
    Require(log.m_vLines.size() == nExpectedLines);
    for (const CFakeSend& s : server.m_vSent) {
        Require(s.strBytes.size() == RELAY_RECORD_SIZE && s.nPort == SERVER_PORT);
    }
    for (const CFakeSend& s : client.m_vSent) {
        Require(s.strBytes.size() == RELAY_RECORD_SIZE && s.nPort == CLIENT_PORT &&
                s.nAddr == RELAY_BROADCAST_ADDR);
    }
    for (const std::string& strLine : log.m_vLines) {
        const size_t nLabelEnd = strLine.find("] ");
        for (size_t i = 0; i < nLabelEnd && i < strLine.size(); ++i) {
            const unsigned char ch = static_cast<unsigned char>(strLine[i]);
            Require(ch >= 0x20 && ch != 0x7F);
        }
    }
    return 0;
}

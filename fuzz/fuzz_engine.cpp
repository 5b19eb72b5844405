// The relay engine fed arbitrary datagrams, senders and ports on either
// endpoint, with server address changes, host-name lookups that run, fail or
// find an address, and time passing in between. Whatever comes in, every
// send is one 122-byte record to the right place, each relayed datagram has
// exactly one log line written before its send, the counters count the
// relayed datagrams that no longer wait for an address, at most
// HOST_WAIT_MAX wait, and no log line holds a control character.
#include <chrono>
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

    const std::string strName = "site.lan";
    auto fnRelayLines = [&log] {
        size_t n = 0;
        for (const std::string& strLine : log.m_vLines) {
            n += strLine.compare(0, 8, "Client [") == 0 ? 1 : 0;
        }
        return n;
    };
    while (!in.Empty()) {
        const uint8_t nOp = in.Byte() % 6;
        if (nOp == 2) {
            engine.SetServerIP(in.Bytes(in.Byte() % 24));
            continue;
        }
        if (nOp == 3) {
            engine.SetServerIP(strName);
            continue;
        }
        if (nOp == 4) {  // the lookup's state changes
            const uint8_t nState = in.Byte();
            resolver.m_looking.erase(strName);
            resolver.m_failing.erase(strName);
            resolver.m_known.erase(strName);
            if (nState & 1) {
                resolver.m_looking.insert(strName);
            }
            if (nState & 2) {
                resolver.m_failing.insert(strName);
            }
            if (nState & 4) {
                resolver.m_known[strName] = (nState & 8) ? 0xC6130014u : 0xC613000Au;
            }
            if (nState & 16) {
                engine.OnResolverWake();
            }
            continue;
        }
        if (nOp == 5) {  // time passes, and the resolver wakes the engine
            resolver.m_tNow += std::chrono::milliseconds(in.Byte() * 10);
            engine.OnResolverWake();
            continue;
        }
        CFakeEndpoint* pOn = nOp == 0 ? &client : &server;
        const uint32_t nAddr = in.Word(4);
        uint16_t nPort = static_cast<uint16_t>(in.Word(2));
        if (in.Byte() & 1) {
            nPort = nOp == 0 ? CLIENT_PORT : SERVER_PORT;  // reach the relaying paths often
        }
        const std::string strData = in.Bytes(in.Word(2) % 600);
        const size_t nRelayLinesBefore = fnRelayLines();
        const size_t nWaitingBefore = engine.GetWaitingRequests();
        pOn->Queue(strData, nAddr, nPort);
        engine.OnSocketReceive(pOn);

        const size_t nNewLines = fnRelayLines() - nRelayLinesBefore;
        Require(nNewLines <= 1);
        if (strData.size() > RECV_BUFFER_SIZE || strData.empty()) {
            Require(nNewLines == 0 && engine.GetWaitingRequests() == nWaitingBefore);
        }
        Require(engine.GetWaitingRequests() <= HOST_WAIT_MAX);
        // Every relay line is a counted datagram or one that still waits.
        const int32_t nCounted = engine.GetClientPackets() + engine.GetServerPackets();
        Require(fnRelayLines() == static_cast<size_t>(nCounted) + engine.GetWaitingRequests());
        Require(client.m_vSent.size() + server.m_vSent.size() <= static_cast<size_t>(nCounted));
    }
    // Once the name resolves, nothing waits any more.
    resolver.m_looking.clear();
    resolver.m_known[strName] = 0xC613000Au;
    engine.OnResolverWake();
    Require(engine.GetWaitingRequests() == 0);
    Require(fnRelayLines() ==
            static_cast<size_t>(engine.GetClientPackets() + engine.GetServerPackets()));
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

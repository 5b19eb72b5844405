// CRelayEngine is the relay's whole per-datagram logic. An endpoint that has
// a datagram to read calls OnSocketReceive with itself; the engine reads one
// datagram through it, decides by the direction rule whether and where to
// relay it, logs, sends the 122-byte record from the other endpoint, counts,
// and rewrites the status text.
//
// Direction rule, for a datagram of at least one byte:
//  - Request: on the client-facing endpoint, from sender port CLIENT_PORT,
//    while a server address is set. Sent to the server, port SERVER_PORT.
//  - Answer: on the server-facing endpoint, from sender port SERVER_PORT,
//    from the address that requests are sent to. Broadcast to CLIENT_PORT.
//  - Anything else is not relayed; neither is a datagram that the relay sent
//    itself (a sender that is one of this host's addresses, from the port of
//    the relay's other endpoint), so a server address that points back at
//    this host cannot make datagrams circle for ever.
//
// Invariants kept: a relayed datagram's log line is written before its send,
// and its counter grows after the send, whatever the send returned (the
// counters count relay attempts). A failed or empty receive changes nothing;
// every other datagram rewrites the status text. The server address set
// with SetServerIP is in force from the very next datagram.
//
// Everything runs on one thread; the engine takes no locks.
#pragma once

#include <cstdint>
#include <string>

#include "relay/HostResolver.h"
#include "relay/OwnAddresses.h"
#include "relay/RelayConstants.h"
#include "relay/RelayInterfaces.h"
#include "relay/RelayRecord.h"

class CRelayEngine {
public:
    // None of the pointers is owned; each must outlive the engine. pResolver
    // and pOwn may be null: host names then never resolve, and no address
    // counts as the host's own.
    CRelayEngine(IRelayLog* pLog, IStatusLine* pStatus, IHostResolver* pResolver,
                 IOwnAddresses* pOwn);

    // The client-facing endpoint (bound to SERVER_PORT) and the server-facing
    // one (bound to CLIENT_PORT). Either may be null until it exists.
    void SetEndpoints(IRelayEndpoint* pClient, IRelayEndpoint* pServer);

    // Sets both counters to 0.
    void ResetCounters();

    // The configured server address text; empty means none. Kept as given:
    // the log lines show it exactly as typed.
    void SetServerIP(const std::string& strServerIP);
    const std::string& GetServerIP() const { return m_strServerIP; }

    int32_t GetClientPackets() const { return m_nClientPackets; }
    int32_t GetServerPackets() const { return m_nServerPackets; }

    // Reads and handles one datagram of pEndpoint, which must be one of the
    // two endpoints given to SetEndpoints.
    void OnSocketReceive(IRelayEndpoint* pEndpoint);

    // The address that requests go to now, if one is known.
    bool ResolveServer(uint32_t* pAddr);

private:
    bool IsOwnDatagram(uint32_t nAddr, uint16_t nPort, const IRelayEndpoint* pOther);
    void Count(int32_t* pCounter);

    IRelayLog* m_pLog;
    IStatusLine* m_pStatus;
    IHostResolver* m_pResolver;
    IOwnAddresses* m_pOwn;

    IRelayEndpoint* m_pClient = nullptr;
    IRelayEndpoint* m_pServer = nullptr;
    int32_t m_nClientPackets = 0;
    int32_t m_nServerPackets = 0;
    std::string m_strServerIP;

    // The server text read as an address once when it is set; host names are
    // asked of m_pResolver per datagram instead (it caches).
    bool m_bServerIsAddress = false;
    uint32_t m_nServerAddr = 0;

    uint8_t m_aBuffer[RECV_BUFFER_SIZE] = {};
    CRelayRecord m_record;
};

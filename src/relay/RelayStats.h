// CRelayStats is what the relay has counted since it started, by outcome:
// every datagram that an endpoint reads lands in exactly one outcome (relayed,
// or dropped for one reason), and a relayed one that did not leave is also
// counted as unsent, by reason. The status line's two counts are
// nRequestsRelayed and nAnswersRelayed. The metrics endpoint, the statistics
// dialogs and the SIGUSR1 line all render one snapshot of it, so that a
// reason is named and counted in one place.
//
// It is plain data: the engine and the endpoints fill it on the relay's one
// thread, and a reader on that thread takes a copy (CRelayCore::GetStats).
// Counts are 64 bits and only grow while the relay runs.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Which endpoint: the client-facing one (bound to SERVER_PORT) or the
// server-facing one (bound to CLIENT_PORT).
enum ERelayEndpointIndex { RELAY_EP_CLIENT = 0, RELAY_EP_SERVER = 1, RELAY_EP_COUNT = 2 };

// Why a datagram that was read was not relayed.
enum ERelayDropReason {
    RELAY_DROP_WRONG_PORT = 0,  // sender port is not the one the direction needs
    RELAY_DROP_TOO_LONG,        // longer than the receive buffer
    RELAY_DROP_EMPTY,           // zero bytes
    RELAY_DROP_OWN,             // sent by this host's relay itself
    RELAY_DROP_NO_SERVER,       // a request while no server address is set
    RELAY_DROP_NOT_SERVER,      // an answer from another sender than the server
    RELAY_DROP_SERVER_LEG,      // a request that came in by the server's own leg
    RELAY_DROP_LOOP,            // a request from the server in service: relays in a loop
    RELAY_DROP_COUNT
};

// Why a request or answer that was counted as relayed did not leave.
enum ERelayUnsentReason {
    RELAY_UNSENT_UNRESOLVED = 0,  // the host name had no address
    RELAY_UNSENT_WAIT_EXPIRED,    // it waited for the name's address too long
    RELAY_UNSENT_SEND_ERROR,      // the kernel refused the send
    RELAY_UNSENT_COUNT
};

// The label values that the metrics use, indexed by the enums above.
inline constexpr const char* RELAY_EP_NAMES[RELAY_EP_COUNT] = {"client", "server"};
inline constexpr const char* RELAY_DROP_NAMES[RELAY_DROP_COUNT] = {
    "wrong_port", "too_long", "empty", "own", "no_server", "not_server", "server_leg", "loop"};
inline constexpr const char* RELAY_UNSENT_NAMES[RELAY_UNSENT_COUNT] = {"unresolved", "wait_expired",
                                                                       "send_error"};

struct CRelayStats {
    uint64_t nRequestsRelayed = 0;
    uint64_t nAnswersRelayed = 0;
    uint64_t aDropped[RELAY_EP_COUNT][RELAY_DROP_COUNT] = {};
    uint64_t aRequestsUnsent[RELAY_UNSENT_COUNT] = {};
    uint64_t nAnswersUnsentSendError = 0;
    // Datagrams the kernel dropped before the relay read them (where the
    // platform tells).
    uint64_t aKernelDrops[RELAY_EP_COUNT] = {};
    uint64_t aReceiveBufferBytes[RELAY_EP_COUNT] = {};
    uint64_t nLogLinesDropped = 0;
    uint64_t nLookupsResolved = 0;
    uint64_t nLookupsFailed = 0;
    // Unix time in milliseconds; 0 before the first.
    int64_t nLastRequestRelayedMs = 0;
    int64_t nLastAnswerRelayedMs = 0;
    // Answer copies sent per client interface (by name), on hosts where
    // answers leave by the interfaces that requests came in on.
    std::vector<std::pair<std::string, uint64_t>> vAnswerCopies;
    // The server address text in service and what it resolved to (dotted
    // quad, empty while unknown).
    std::string strServerText;
    std::string strServerAddress;
};

// CClientInterfaces is the set of network interfaces on which client requests
// have come in, kept by the client-facing endpoint so that each answer's
// limited broadcast (255.255.255.255) can leave by every one of them. Such a
// broadcast otherwise leaves by the route for that address, the default
// route's interface, which on a host with a leg on each subnet is the
// server's side: no client would hear it.
//
// Interfaces are named by the system's interface index (non-zero). The
// endpoint reports every datagram it reads with the index it came in on and
// its sender; a datagram from CLIENT_PORT (a client's request) teaches its
// interface, unless it came from this host itself: the system reports such a
// datagram with the interface that holds the address it was sent to, or with
// the one its own broadcast left by, which says nothing about where clients
// are (and the host's own broadcasts reach its own sockets in any case).
// Nor does a request teach the server's leg (CServerLeg), which the relay
// names with SetServerLeg: answers never leave by it.
//
// Invariants: each index is held at most once, in the order first learnt, so
// the set stays as small as the host's list of interfaces. An index
// that the endpoint finds gone (its send reports no such device) is
// forgotten; a request that comes in on it again, or on a re-created
// interface with its new index, teaches it anew. While the set is empty the
// endpoint broadcasts as it would without it.
//
// The endpoint also counts here the answer copies it sent by each interface
// (CountCopy); those counts are kept for as long as the set lives, also for
// an interface that has been forgotten.
//
// Plain C++, no system calls of its own; one thread.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "relay/OwnAddresses.h"
#include "relay/RelayStats.h"

class CClientInterfaces {
public:
    // pOwn tells the host's own addresses; not owned, must outlive this. It
    // is asked only about a datagram on an interface not yet learnt. Null:
    // no address counts as the host's own.
    explicit CClientInterfaces(IOwnAddresses* pOwn = nullptr);

    // One datagram read on the client-facing endpoint, with its sender
    // (host byte order). Index 0 (unknown) teaches nothing. Returns true
    // when it taught a new interface.
    bool OnDatagram(uint32_t nIndex, uint32_t nSenderAddr, uint16_t nSenderPort);

    // The interface went away.
    void Forget(uint32_t nIndex);

    // The server's leg (0: none), which is never learnt; forgotten at once
    // if it had been (the routes changed).
    void SetServerLeg(uint32_t nIndex);

    // Every learnt interface, in the order first learnt.
    const std::vector<uint32_t>& Indices() const { return m_vIndices; }
    bool IsEmpty() const { return m_vIndices.empty(); }

    // Forgets everything (the endpoint closed); the copy counts stay.
    void Clear() { m_vIndices.clear(); }

    // One answer copy sent by interface nIndex.
    void CountCopy(uint32_t nIndex);
    // Copies sent per interface index, in the order first sent.
    const std::vector<std::pair<uint32_t, uint64_t>>& Copies() const { return m_vCopies; }
    // Adds the copies to pStats by interface name; an interface that has
    // gone keeps its count under "#" and its index.
    void AddCopies(CRelayStats* pStats) const;

private:
    IOwnAddresses* m_pOwn;
    uint32_t m_nServerLeg = 0;
    std::vector<uint32_t> m_vIndices;
    std::vector<std::pair<uint32_t, uint64_t>> m_vCopies;
};

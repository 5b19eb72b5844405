// CClientInterfaces is the set of network interfaces on which client requests
// have come in, kept by the client-facing endpoint so that each answer's
// limited broadcast (255.255.255.255) can leave by every one of them. Such a
// broadcast otherwise leaves by the route for that address, the default
// route's interface, which on a host with a leg on each subnet is the
// server's side: no client would hear it.
//
// Interfaces are named by the system's interface index (non-zero). The
// endpoint reports every datagram it reads with the index it came in on and
// its sender port; a datagram from CLIENT_PORT (a client's request) teaches
// its interface, unless that interface is a loopback one (the host talking to
// itself: its own broadcasts reach its own sockets in any case). Whether an
// index is loopback is asked of the platform once per index, through the
// function given at construction.
//
// Invariants: each index is held at most once, in the order first learnt, so
// the set never holds more entries than the host has interfaces. An index
// that the endpoint finds gone (its send reports no such device) is
// forgotten; a request that comes in on it again, or on a re-created
// interface with its new index, teaches it anew. While the set is empty the
// endpoint broadcasts as it would without it.
//
// Plain C++, no system calls of its own; one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class CClientInterfaces {
public:
    using IsLoopbackFn = std::function<bool(uint32_t nIndex)>;

    // fnIsLoopback may be null: then no interface counts as loopback.
    explicit CClientInterfaces(IsLoopbackFn fnIsLoopback = nullptr);

    // One datagram read on the client-facing endpoint. Index 0 (unknown)
    // teaches nothing. Returns true when it taught a new interface.
    bool OnDatagram(uint32_t nIndex, uint16_t nSenderPort);

    // The interface went away.
    void Forget(uint32_t nIndex);

    // Every learnt interface, in the order first learnt.
    const std::vector<uint32_t>& Indices() const { return m_vIndices; }
    bool IsEmpty() const { return m_vIndices.empty(); }

    // Forgets everything, including which indices are loopback (the endpoint
    // closed).
    void Clear();

private:
    IsLoopbackFn m_fnIsLoopback;
    std::vector<uint32_t> m_vIndices;
    std::vector<uint32_t> m_vLoopback;  // asked once each, never taught
};

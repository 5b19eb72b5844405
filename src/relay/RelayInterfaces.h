// The small interfaces through which the relay engine reaches the world: the
// two endpoints it receives from and sends through, what an endpoint hands
// its datagrams to, the activity log, and the status line. Each exists so
// that the engine can be driven from a test with in-memory fakes, without
// sockets, a window or a clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// One bound UDP endpoint. Addresses and ports are in host byte order.
class IRelayEndpoint {
public:
    virtual ~IRelayEndpoint() = default;

    // Reads one datagram into pBuf (at most nSize bytes). Returns its length,
    // 0 for an empty datagram, RELAY_TOO_LONG for a datagram longer than
    // nSize (it is discarded), or RELAY_SOCKET_ERROR when nothing could be
    // read. On a result of 0 or more *pAddr and *pPort hold the sender.
    virtual int ReceiveFrom(void* pBuf, int nSize, uint32_t* pAddr, uint16_t* pPort) = 0;

    // Sends nLen bytes to nAddr:nPort (RELAY_BROADCAST_ADDR for the limited
    // broadcast). Returns the bytes sent or RELAY_SOCKET_ERROR.
    virtual int SendTo(const void* pBuf, int nLen, uint32_t nAddr, uint16_t nPort) = 0;

    // The port the endpoint is bound to, or 0 while it is not open.
    virtual uint16_t LocalPort() const = 0;

    // Asks the endpoint to take only datagrams from nAddr:nPort, from now
    // on and once it opens; nAddr 0 takes any sender again. Only a filter
    // in front of the caller's own check: an endpoint that cannot do it, or
    // fails to, takes every datagram as before.
    virtual void ReceiveOnlyFrom(uint32_t nAddr, uint16_t nPort) {
        static_cast<void>(nAddr);
        static_cast<void>(nPort);
    }

    // The interface (the system's index) that the datagram last read came
    // in by; 0 where the endpoint cannot tell.
    virtual uint32_t ArrivalInterface() const { return 0; }

    // The server's leg (CServerLeg; 0: none), from now on: requests that
    // come in by it teach nothing, and no answer copy leaves by it. Only an
    // endpoint that sends broadcasts out of the interfaces that requests
    // came by has a use for it.
    virtual void SetServerLeg(uint32_t nIfIndex) { static_cast<void>(nIfIndex); }
};

// What an endpoint hands its datagrams to: the relay engine, a recorder in
// tests. OnSocketReceive reads (at most) one datagram through the endpoint it
// is given; a datagram it does not read is dropped by the endpoint.
class IDatagramOwner {
public:
    virtual ~IDatagramOwner() = default;
    virtual void OnSocketReceive(IRelayEndpoint* pEndpoint) = 0;
    // A send that pEndpoint had accepted (queued) failed when it left.
    virtual void OnSendFailed(IRelayEndpoint* pEndpoint) { static_cast<void>(pEndpoint); }
};

// The engine's time, an interface so that tests can move it: a steady clock
// for deadlines, the calendar time (Unix milliseconds) for the stamps of the
// last relayed datagrams, and one wake-up that the front end's event loop
// gives. The engine asks for a wake-up only while it waits for something
// (an answer to a relayed request), so an idle relay gets none.
class IRelayTimer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~IRelayTimer() = default;
    virtual TimePoint Now() = 0;
    virtual int64_t UnixMs() = 0;
    // One call of the engine's OnDeadline at tWhen or soon after; a later
    // call replaces an earlier one.
    virtual void WakeAt(TimePoint tWhen) = 0;
};

// Takes one line for the activity log; the log adds the time stamp.
class IRelayLog {
public:
    virtual ~IRelayLog() = default;
    virtual void AddLog(const std::string& strText) = 0;
};

// The status text for the two counts ("客户包: %d , 服务包: %d"), in full
// for every count a 64-bit counter reaches.
std::string ComposeStatusText(uint64_t nClientPackets, uint64_t nServerPackets);

// The window's status line (or whatever stands in for it).
class IStatusLine {
public:
    virtual ~IStatusLine() = default;
    virtual void SetStatusText(const std::string& strText) = 0;
    // The engine's counts after a datagram or a change of them. The text is
    // composed here, at once; a line shown less often than datagrams come
    // keeps the counts and composes the text (ComposeStatusText) when it
    // shows it, which spares the relay a formatted text per datagram.
    virtual void SetStatusCounts(uint64_t nClientPackets, uint64_t nServerPackets) {
        SetStatusText(ComposeStatusText(nClientPackets, nServerPackets));
    }
};

// CServerLeg tells which of the relay host's legs leads to the server. On a
// host with a leg on each subnet, the leg that the route to the server
// leaves by is not a client leg, whatever arrives there: a host of the
// server's subnet that broadcasts a request reaches the server directly
// (and the relay's own copy would reach it twice), and a client whose
// request came through a router cannot hear a broadcast on that leg. So
// requests that arrive by the server's leg never teach it as a client
// interface (CClientInterfaces), no answer copy leaves by it, and a request
// that arrives by it is not relayed when the server lies within one of the
// leg's own subnets: the server heard that request itself.
//
// A host with one leg only (loopback aside) has no server leg in this sense:
// its one leg is the clients' and the server's at once, and everything
// works there as it would without this class. So does every host while the
// server's address is unknown or no route leads to it.
//
// The routes are asked of the system (QueryRouteLeg, a platform file) when
// the server address changes and again at most once per refresh interval,
// when a request asks, so a request costs a clock read and a compare, not a
// system call; a route or an address that changes is followed within that
// interval. A query that fails keeps what the last one found for the same
// server address.
//
// Plain C++; the query function is given in tests. One thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

// One of an interface's own IPv4 addresses with its mask, host byte order.
struct CLegNet {
    uint32_t nAddr = 0;
    uint32_t nMask = 0;
};

// What the system says about the way to one address.
struct CRouteLeg {
    // The interface the route to the address leaves by; 0: no route.
    uint32_t nIfIndex = 0;
    // That interface's own IPv4 addresses.
    std::vector<CLegNet> vNets;
    // The host's interfaces, loopback aside, that are up and hold an IPv4
    // address.
    int nLegs = 0;
};

// Platform file: fills *pLeg for the route to nAddr (host byte order). True
// when the system answered, also where there is no route; false when it
// could not be asked.
bool QueryRouteLeg(uint32_t nAddr, CRouteLeg* pLeg);

class CServerLeg {
public:
    using QueryFn = std::function<bool(uint32_t, CRouteLeg*)>;

    // fnQuery null: the system's (QueryRouteLeg).
    explicit CServerLeg(QueryFn fnQuery = nullptr,
                        std::chrono::milliseconds refresh = std::chrono::seconds(2));

    // The server address in service, host byte order (0: none). Asks the
    // system at once when it changed. True when ExcludedIndex changed.
    bool SetServer(uint32_t nAddr);
    // Asks again once the refresh interval since the last query is over.
    // True when ExcludedIndex changed.
    bool Refresh();

    // The server's leg on a host with more than one leg; 0 elsewhere, and
    // while the way to the server is unknown.
    uint32_t ExcludedIndex() const { return m_nExcluded; }
    // Whether a request that came in by interface nIfIndex (0: unknown) is
    // not to be relayed: it came by the server's leg, and the server lies
    // within one of that leg's own subnets.
    bool DropsRequestBy(uint32_t nIfIndex) const {
        return nIfIndex != 0 && nIfIndex == m_nExcluded && m_bServerOnLeg;
    }

private:
    // Queries for m_nServer; true when ExcludedIndex changed.
    bool Query(bool bKeepOnFailure);

    QueryFn m_fnQuery;
    std::chrono::milliseconds m_refresh;
    std::chrono::steady_clock::time_point m_tNext{};
    uint32_t m_nServer = 0;
    uint32_t m_nExcluded = 0;
    bool m_bServerOnLeg = false;
};

// The relay host's own IPv4 addresses, for telling the relay's own datagrams
// from its peers'. When the server address is one of the host's own, every
// relayed datagram comes back to the relay's other endpoint and would be
// relayed again without end.
//
// IOwnAddresses is an interface so that the engine's tests can say which
// addresses are "ours". COwnAddresses asks the system for the list at most
// once per refresh interval, so a query on the datagram path costs a clock
// read and a short scan, not a system call. 127.0.0.0/8 is always ours.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class IOwnAddresses {
public:
    virtual ~IOwnAddresses() = default;
    virtual bool IsOwnAddress(uint32_t nAddr) = 0;
};

// Platform file: the IPv4 addresses of the host's interfaces, host order.
bool ListHostIPv4Addresses(std::vector<uint32_t>* pAddrs);

// Platform file: the name of the interface with index nIndex, or an empty
// text when the system does not know the index (the interface has gone).
std::string InterfaceName(uint32_t nIndex);

class COwnAddresses : public IOwnAddresses {
public:
    using ListFn = std::function<bool(std::vector<uint32_t>*)>;

    explicit COwnAddresses(ListFn fnList = nullptr,
                           std::chrono::milliseconds refresh = std::chrono::seconds(2));

    bool IsOwnAddress(uint32_t nAddr) override;

private:
    ListFn m_fnList;
    std::chrono::milliseconds m_refresh;
    std::chrono::steady_clock::time_point m_tNext{};
    std::vector<uint32_t> m_vAddrs;
};

/*
 * Collects the unicast IPv4 addresses of the host's adapters through GetAdaptersAddresses, and
 * turns interface indexes into names. The caller's list stays untouched unless the system call
 * succeeds.
 */
#include "relay/OwnAddresses.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>

bool ListHostIPv4Addresses(std::vector<uint32_t>* pAddrs) {
    ULONG nSize = 16 * 1024;
    std::vector<unsigned char> vBuf;
    // Starts as an overflow so that the loop makes its first call.
    ULONG nResult = ERROR_BUFFER_OVERFLOW;
    // On overflow the call stores the size it needs in nSize, and the next round resizes to that.
    // The need can grow between two calls, hence the repeat; after four overflows the listing
    // fails.
    for (int nTry = 0; nTry < 4 && nResult == ERROR_BUFFER_OVERFLOW; ++nTry) {
        vBuf.resize(nSize);
        nResult = GetAdaptersAddresses(
            AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
            nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(vBuf.data()), &nSize);
    }
    if (nResult != NO_ERROR) {
        return false;
    }
    pAddrs->clear();
    for (auto* p = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(vBuf.data()); p != nullptr;
         p = p->Next) {
        for (auto* u = p->FirstUnicastAddress; u != nullptr; u = u->Next) {
            if (u->Address.lpSockaddr != nullptr && u->Address.lpSockaddr->sa_family == AF_INET) {
                sockaddr_in sin;
                std::memcpy(&sin, u->Address.lpSockaddr, sizeof sin);
                pAddrs->push_back(ntohl(sin.sin_addr.s_addr));
            }
        }
    }
    return true;
}

std::string InterfaceName(uint32_t nIndex) {
    char aName[IF_NAMESIZE + 1] = {};
    return if_indextoname(nIndex, aName) != nullptr ? std::string(aName) : std::string();
}

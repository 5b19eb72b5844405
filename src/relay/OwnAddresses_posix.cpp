/*
 * Lists the host's IPv4 addresses with getifaddrs and turns interface indexes into names. The
 * caller's list is cleared only after the system call succeeds, so a failure leaves it as it was.
 */
#include "relay/OwnAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

bool ListHostIPv4Addresses(std::vector<uint32_t>* pAddrs) {
    ifaddrs* pList = nullptr;
    if (getifaddrs(&pList) != 0) {
        return false;
    }
    pAddrs->clear();
    for (const ifaddrs* p = pList; p != nullptr; p = p->ifa_next) {
        // An interface entry can come without an address, so the pointer is tested before the
        // family is read.
        if (p->ifa_addr != nullptr && p->ifa_addr->sa_family == AF_INET) {
            sockaddr_in sin;
            std::memcpy(&sin, p->ifa_addr, sizeof sin);
            pAddrs->push_back(ntohl(sin.sin_addr.s_addr));
        }
    }
    freeifaddrs(pList);
    return true;
}

std::string InterfaceName(uint32_t nIndex) {
    char aName[IF_NAMESIZE] = {};
    return if_indextoname(nIndex, aName) != nullptr ? std::string(aName) : std::string();
}

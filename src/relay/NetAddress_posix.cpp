#include "relay/NetAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

bool ConvertInetText(const std::string& str, uint32_t* pAddr) {
    in_addr addr{};
    if (inet_aton(str.c_str(), &addr) == 0) {
        return false;
    }
    *pAddr = ntohl(addr.s_addr);
    return true;
}

bool LookupHostIPv4(const std::string& strName, uint32_t* pAddr) {
    if (strName.empty()) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* pResult = nullptr;
    if (getaddrinfo(strName.c_str(), nullptr, &hints, &pResult) != 0 || pResult == nullptr) {
        return false;
    }
    bool bFound = false;
    for (const addrinfo* p = pResult; p != nullptr; p = p->ai_next) {
        if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in sin;
            std::memcpy(&sin, p->ai_addr, sizeof sin);
            *pAddr = ntohl(sin.sin_addr.s_addr);
            bFound = true;
            break;
        }
    }
    freeaddrinfo(pResult);
    return bFound;
}

#include "relay/NetAddress.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace {

// Name lookups need Winsock started in the process; WSAStartup counts its
// callers, so starting it here as well is harmless.
bool EnsureWinsock() {
    static const bool s_bStarted = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return s_bStarted;
}

}  // namespace

bool ConvertInetText(const std::string& str, uint32_t* pAddr) {
    if (str.empty()) {
        return false;
    }
    const unsigned long nAddr = inet_addr(str.c_str());
    // INADDR_NONE is also 255.255.255.255, which the dotted-decimal reading
    // has taken before this is asked.
    if (nAddr == INADDR_NONE) {
        return false;
    }
    *pAddr = ntohl(nAddr);
    return true;
}

bool LookupHostIPv4(const std::string& strName, uint32_t* pAddr) {
    if (strName.empty() || !EnsureWinsock()) {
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

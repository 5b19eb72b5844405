#include "relay/NetAddress.h"

#include <winsock2.h>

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

bool StartNameLookups() {
    // Name lookups need Winsock started in the process; WSAStartup counts
    // its callers, so starting it here as well is harmless.
    static const bool s_bStarted = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return s_bStarted;
}

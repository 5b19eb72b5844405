#include "relay/NetAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

bool ConvertInetText(const std::string& str, uint32_t* pAddr) {
    in_addr addr{};
    if (inet_aton(str.c_str(), &addr) == 0) {
        return false;
    }
    *pAddr = ntohl(addr.s_addr);
    return true;
}

bool StartNameLookups() {
    return true;
}

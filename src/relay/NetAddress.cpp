/*
 * Converts between IPv4 address text and 32-bit numbers in host order, and resolves host names
 * through getaddrinfo. The parser and the lookup write to the caller's number only on success, so
 * a failed call leaves the earlier value in place. The lookup starts only once StartNameLookups
 * has reported true.
 */
#include "relay/NetAddress.h"

// The same getaddrinfo, from each platform's own headers.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

#include "relay/Format.h"

bool ParseDottedDecimal(std::string_view str, uint32_t* pAddr) {
    uint32_t nAddr = 0;
    int nGroups = 0;
    size_t i = 0;
    while (true) {
        unsigned nValue = 0;
        size_t nDigits = 0;
        while (i < str.size() && str[i] >= '0' && str[i] <= '9') {
            // The count is tested before the digit is added, so nValue stays at most 999 and
            // cannot overflow however long the text is.
            if (++nDigits > 3) {
                return false;
            }
            nValue = nValue * 10 + static_cast<unsigned>(str[i] - '0');
            ++i;
        }
        if (nDigits == 0 || nValue > 255) {
            return false;
        }
        nAddr = (nAddr << 8) | nValue;
        ++nGroups;
        if (i == str.size()) {
            break;
        }
        if (str[i] != '.' || nGroups == 4) {
            return false;
        }
        ++i;
    }
    if (nGroups != 4) {
        return false;
    }
    *pAddr = nAddr;
    return true;
}

std::string AddrToText(uint32_t nAddr) {
    return FormatText("%u.%u.%u.%u", (nAddr >> 24) & 0xFFu, (nAddr >> 16) & 0xFFu,
                      (nAddr >> 8) & 0xFFu, nAddr & 0xFFu);
}

bool LookupHostIPv4(const std::string& strName, uint32_t* pAddr) {
    if (strName.empty() || !StartNameLookups()) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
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

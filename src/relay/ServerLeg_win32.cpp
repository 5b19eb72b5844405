/*
 * Finds the interface that leads to an IPv4 address, its subnets and the number of legs, by way of
 * the IP Helper API. A failed route lookup leaves index 0 and is not an error; only an unreadable
 * address table returns false. The API takes and gives addresses in network byte order, and they
 * are kept in host order here.
 */
#include "relay/ServerLeg.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <algorithm>

bool QueryRouteLeg(uint32_t nAddr, CRouteLeg* pLeg) {
    *pLeg = CRouteLeg{};
    DWORD nIndex = 0;
    // Any failure of the route lookup means no route that the system knows.
    if (GetBestInterface(htonl(nAddr), &nIndex) == NO_ERROR) {
        pLeg->nIfIndex = nIndex;
    }
    ULONG nSize = 0;
    std::vector<unsigned char> vBuf;
    DWORD nResult = ERROR_INSUFFICIENT_BUFFER;
    // The first try has room for one row. When that is too small the call puts the needed size in
    // nSize, and the next try uses it; further tries allow for a table that grows in between.
    for (int nTry = 0; nTry < 4 && nResult == ERROR_INSUFFICIENT_BUFFER; ++nTry) {
        vBuf.resize(std::max<ULONG>(nSize, sizeof(MIB_IPADDRTABLE)));
        nSize = static_cast<ULONG>(vBuf.size());
        nResult = GetIpAddrTable(reinterpret_cast<MIB_IPADDRTABLE*>(vBuf.data()), &nSize, FALSE);
    }
    if (nResult != NO_ERROR) {
        return false;
    }
    const auto* pTable = reinterpret_cast<const MIB_IPADDRTABLE*>(vBuf.data());
    std::vector<uint32_t> vLegs;
    for (DWORD i = 0; i < pTable->dwNumEntries; ++i) {
        const MIB_IPADDRROW& row = pTable->table[i];
        const uint32_t nRowAddr = ntohl(row.dwAddr);
        if (nRowAddr == 0 || (nRowAddr >> 24) == 127) {
            continue;  // an adapter without an address, or loopback
        }
        if (row.dwIndex == pLeg->nIfIndex) {
            pLeg->vNets.push_back({nRowAddr, ntohl(row.dwMask)});
        }
        // An adapter with several addresses has a row for each but is one leg.
        if (std::find(vLegs.begin(), vLegs.end(), row.dwIndex) == vLegs.end()) {
            vLegs.push_back(row.dwIndex);
        }
    }
    pLeg->nLegs = static_cast<int>(vLegs.size());
    return true;
}

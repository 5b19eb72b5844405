/*
 * Finds which interface the system would send by to reach an IPv4 address, which subnets that
 * interface sits on, and how many legs the host has. The route comes from a netlink query and the
 * addresses from one walk over getifaddrs, with the interface index tying the two together. The
 * route has to be asked first, because the walk compares each entry with its index. No route is
 * still a successful answer, with index 0; false means that the system could not be asked.
 */
#include "relay/ServerLeg.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

// How long the kernel may take to answer a route query; it answers at once.
constexpr int QUERY_WAIT_MS = 200;

// The interface index of a getifaddrs entry, whose name may carry an
// address label ("eth0:1").
uint32_t IndexOf(const char* pszName) {
    std::string strName(pszName);
    const size_t nColon = strName.find(':');
    if (nColon != std::string::npos) {
        strName.resize(nColon);
    }
    // 0 when no interface has that name, for instance because it went away after the list was
    // taken; QueryRouteLeg skips such an entry.
    return if_nametoindex(strName.c_str());
}

uint32_t HostOrder(const sockaddr* pAddr) {
    sockaddr_in sin;
    std::memcpy(&sin, pAddr, sizeof sin);
    return ntohl(sin.sin_addr.s_addr);
}

// Asks the kernel's routing table (RTM_GETROUTE) which interface the route
// to nAddr leaves by: *pIndex 0 where there is none. False when the kernel
// could not be asked.
bool RouteInterface(uint32_t nAddr, uint32_t* pIndex) {
    *pIndex = 0;
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return false;
    }
    struct {
        nlmsghdr hdr;
        rtmsg rt;
        alignas(NLMSG_ALIGNTO) char aAttr[RTA_SPACE(sizeof(uint32_t))];
    } req{};
    req.hdr.nlmsg_type = RTM_GETROUTE;
    req.hdr.nlmsg_flags = NLM_F_REQUEST;
    req.hdr.nlmsg_seq = 1;
    req.rt.rtm_family = AF_INET;
    // All 32 bits count: the question is about one host, not a prefix.
    req.rt.rtm_dst_len = 32;
    rtattr* pAttr = reinterpret_cast<rtattr*>(req.aAttr);
    pAttr->rta_type = RTA_DST;
    pAttr->rta_len = RTA_LENGTH(sizeof(uint32_t));
    const uint32_t nNet = htonl(nAddr);
    std::memcpy(RTA_DATA(pAttr), &nNet, sizeof nNet);
    // Header 16 + rtmsg 12 = 28, plus 8 for the attribute (4 of header, 4 of address) makes 36
    // bytes, with no gaps between the parts.
    req.hdr.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg)) + RTA_SPACE(sizeof(uint32_t));

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool bAnswered = false;
    if (sendto(fd, &req, req.hdr.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) == static_cast<ssize_t>(req.hdr.nlmsg_len)) {
        pollfd pfd{fd, POLLIN, 0};
        alignas(nlmsghdr) char aReply[8192];
        ssize_t nGot = -1;
        // A timeout or an interrupted wait leaves nGot at -1, so nLeft is 0, the loop below does
        // not run and the query counts as unanswered.
        if (poll(&pfd, 1, QUERY_WAIT_MS) == 1) {
            nGot = recv(fd, aReply, sizeof aReply, MSG_DONTWAIT);
        }
        size_t nLeft = nGot > 0 ? static_cast<size_t>(nGot) : 0;
        for (nlmsghdr* pHdr = reinterpret_cast<nlmsghdr*>(aReply); NLMSG_OK(pHdr, nLeft);
             pHdr = NLMSG_NEXT(pHdr, nLeft)) {
            if (pHdr->nlmsg_type == NLMSG_ERROR) {
                // An unreachable address is an answer too: no route.
                nlmsgerr err;
                std::memcpy(&err, NLMSG_DATA(pHdr), sizeof err);
                // The kernel reports errors as negative errno values. One outside these three,
                // such as -EPERM, leaves bAnswered false.
                bAnswered =
                    err.error == -ENETUNREACH || err.error == -EHOSTUNREACH || err.error == -EINVAL;
                break;
            }
            if (pHdr->nlmsg_type != RTM_NEWROUTE) {
                continue;
            }
            // The first route message settles it. If it names no outgoing interface, *pIndex stays
            // 0, which reads as no route.
            bAnswered = true;
            const rtmsg* pRt = static_cast<const rtmsg*>(NLMSG_DATA(pHdr));
            int nAttrLen = static_cast<int>(RTM_PAYLOAD(pHdr));
            for (rtattr* pA = RTM_RTA(pRt); RTA_OK(pA, nAttrLen); pA = RTA_NEXT(pA, nAttrLen)) {
                if (pA->rta_type == RTA_OIF && RTA_PAYLOAD(pA) >= sizeof(int)) {
                    int nIndex = 0;
                    std::memcpy(&nIndex, RTA_DATA(pA), sizeof nIndex);
                    *pIndex = static_cast<uint32_t>(nIndex);
                }
            }
            break;
        }
    }
    close(fd);
    return bAnswered;
}

}  // namespace

bool QueryRouteLeg(uint32_t nAddr, CRouteLeg* pLeg) {
    *pLeg = CRouteLeg{};
    if (!RouteInterface(nAddr, &pLeg->nIfIndex)) {
        return false;
    }
    ifaddrs* pList = nullptr;
    if (getifaddrs(&pList) != 0) {
        return false;
    }
    std::vector<uint32_t> vLegs;
    for (const ifaddrs* p = pList; p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const uint32_t nIndex = IndexOf(p->ifa_name);
        if (nIndex == 0) {
            continue;
        }
        // Stands before the flag test below, so a route that leaves by loopback still gets its
        // subnets recorded, though loopback is not counted as a leg.
        if (nIndex == pLeg->nIfIndex && p->ifa_netmask != nullptr) {
            pLeg->vNets.push_back({HostOrder(p->ifa_addr), HostOrder(p->ifa_netmask)});
        }
        // Counted by index, not by entry: eth0 and eth0:1 share an index and make one leg.
        if ((p->ifa_flags & IFF_UP) != 0 && (p->ifa_flags & IFF_LOOPBACK) == 0 &&
            std::find(vLegs.begin(), vLegs.end(), nIndex) == vLegs.end()) {
            vLegs.push_back(nIndex);
        }
    }
    freeifaddrs(pList);
    pLeg->nLegs = static_cast<int>(vLegs.size());
    return true;
}

// Telling a Lanvoy relay that holds the ports from the kernel's tables.
#include "daemon/PortHolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// /proc/net/udp as a relay that runs leaves it: the client side bound to
// 9920, the server side to 9921 and connected to its server, beside a
// resolver's socket and one bound to a port that only ends like 9920.
constexpr char kProcNetUdp[] =
    "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode ref pointer drops\n"
    "  193: 00000000:26C0 00000000:0000 07 00000000:00000000 00:00000000 00000000 61234        "
    "0 40311 2 0000000000000000 0\n"
    "  194: 00000000:26C1 0A00130A:26C0 01 00000000:00000000 00:00000000 00000000 61234        "
    "0 40312 2 0000000000000000 0\n"
    "  513: 0100007F:0035 00000000:0000 07 00000000:00000000 00:00000000 00000000   101        "
    "0 1777 2 0000000000000000 0\n"
    "  700: 00000000:126C0 00000000:0000 07 00000000:00000000 00:00000000 00000000 0        "
    "0 999 2 0000000000000000 0\n"
    "  garbage\n";

TEST(PortHolderTest, SocketsAreFoundByTheirLocalPortOnly) {
    EXPECT_EQ(SocketInodesOnPort(kProcNetUdp, 9920), std::vector<unsigned long>{40311});
    // Connected to a server whose port is 9920: still 9921's socket alone.
    EXPECT_EQ(SocketInodesOnPort(kProcNetUdp, 9921), std::vector<unsigned long>{40312});
    EXPECT_EQ(SocketInodesOnPort(kProcNetUdp, 53), std::vector<unsigned long>{1777});
    EXPECT_EQ(SocketInodesOnPort(kProcNetUdp, 9999), std::vector<unsigned long>{});
    EXPECT_EQ(SocketInodesOnPort("", 9920), std::vector<unsigned long>{});
}

TEST(PortHolderTest, TheServiceIsToldByItsUnitInEitherCgroupVersion) {
    const struct {
        const char* pszCgroup;
        bool bService;
    } aCases[] = {
        {"0::/system.slice/lanvoyd.service\n", true},
        {"12:pids:/system.slice/lanvoyd.service\n1:name=systemd:/system.slice/lanvoyd.service\n"
         "0::/system.slice/lanvoyd.service\n",
         true},
        // Below the unit (a delegated subgroup) is still the unit.
        {"0::/system.slice/lanvoyd.service/payload\n", true},
        {"0::/user.slice/user-1000.slice/session-3.scope\n", false},
        {"0::/system.slice/notlanvoyd.service\n", false},
        {"0::/system.slice/lanvoyd.service.d\n", false},
        {"0::/\n", false},
        {"", false},
    };
    for (const auto& c : aCases) {
        EXPECT_EQ(IsInUnit(c.pszCgroup, "lanvoyd.service"), c.bService) << c.pszCgroup;
    }
}

TEST(PortHolderTest, OnlyTheRelaysCountAsLanvoyPrograms) {
    EXPECT_TRUE(IsLanvoyProgramName("lanvoyd"));
    EXPECT_TRUE(IsLanvoyProgramName("lanvoy"));
    EXPECT_FALSE(IsLanvoyProgramName("python3"));
    EXPECT_FALSE(IsLanvoyProgramName("lanvoyd-old"));
    EXPECT_FALSE(IsLanvoyProgramName(""));
}

}  // namespace

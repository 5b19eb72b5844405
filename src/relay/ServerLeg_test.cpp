/*
 * Drives CServerLeg with a scripted route query, so that no result depends on the network of the
 * machine running the tests. A test puts an answer into CFakeRoutes, has SetServer or Refresh
 * fetch it, and reads the outcome through ExcludedIndex and DropsRequestBy. Together the tests pin
 * down when a leg is excluded, when the system is asked, and what becomes of an earlier answer.
 */
#include "relay/ServerLeg.h"

#include <gtest/gtest.h>

#include "relay/NetAddress.h"

namespace {

// Uses EXPECT because gtest's ASSERT macros cannot stand in a function that returns a value; a bad
// literal fails the test but does not stop it.
uint32_t Ip(const char* psz) {
    uint32_t n = 0;
    EXPECT_TRUE(ParseDottedDecimal(psz, &n)) << psz;
    return n;
}

const uint32_t kMask24 = 0xFFFFFF00u;

// The system's routes as a test sets them; counts the queries.
struct CFakeRoutes {
    // The function holds a pointer to this object, so the object must outlive its use. In return,
    // changes to m_leg and m_bAnswers take effect at the next query.
    CServerLeg::QueryFn Fn() {
        return [this](uint32_t nAddr, CRouteLeg* pLeg) {
            ++m_nQueries;
            // The address is noted and the leg filled in even when the answer is false, so a test
            // can show that the contents of a failed query are ignored.
            m_nAskedFor = nAddr;
            *pLeg = m_leg;
            return m_bAnswers;
        };
    }
    CRouteLeg m_leg;
    bool m_bAnswers = true;
    int m_nQueries = 0;
    uint32_t m_nAskedFor = 0;
};

TEST(ServerLegTest, TheServersLegIsExcludedOnlyOnAHostOfMoreThanOneLeg) {
    struct {
        const char* pszName;
        CRouteLeg leg;
        bool bAnswers;
        uint32_t nExcluded;
        bool bDropsByIt;  // a request that came in by the route's interface
    } aCases[] = {
        {"one leg, server on its subnet", {1, {{Ip("198.19.0.2"), kMask24}}, 1}, true, 0, false},
        {"one leg, server beyond a router", {1, {{Ip("198.18.0.2"), kMask24}}, 1}, true, 0, false},
        {"gateway, server on the leg's subnet",
         {2, {{Ip("198.19.0.2"), kMask24}}, 2},
         true,
         2,
         true},
        {"gateway, server beyond a router on that leg",
         {2, {{Ip("198.18.2.2"), kMask24}}, 2},
         true,
         2,
         false},
        {"a second address of the leg holds the server's subnet",
         {3, {{Ip("198.18.2.2"), kMask24}, {Ip("198.19.0.5"), 0xFFFF0000u}}, 3},
         true,
         3,
         true},
        {"no route to the server", {0, {}, 2}, true, 0, false},
        {"the system cannot be asked", {2, {{Ip("198.19.0.2"), kMask24}}, 2}, false, 0, false},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        CFakeRoutes routes;
        routes.m_leg = c.leg;
        routes.m_bAnswers = c.bAnswers;
        CServerLeg leg(routes.Fn());
        // The result tells whether the excluded index changed, which for a fresh object means that
        // it became nonzero.
        EXPECT_EQ(leg.SetServer(Ip("198.19.0.10")), c.nExcluded != 0);
        EXPECT_EQ(routes.m_nAskedFor, Ip("198.19.0.10"));
        EXPECT_EQ(leg.ExcludedIndex(), c.nExcluded);
        EXPECT_EQ(leg.DropsRequestBy(c.leg.nIfIndex), c.bDropsByIt);
        // Another leg, or an interface that is not known, never drops.
        EXPECT_FALSE(leg.DropsRequestBy(c.leg.nIfIndex + 1));
        EXPECT_FALSE(leg.DropsRequestBy(0));
    }
}

TEST(ServerLegTest, AskedWhenTheServerChangesAndOncePerIntervalOtherwise) {
    CFakeRoutes routes;
    routes.m_leg = {2, {{Ip("198.19.0.2"), kMask24}}, 2};
    // An hour cannot pass during the test, so a Refresh after the first query always falls within
    // the interval.
    CServerLeg leg(routes.Fn(), std::chrono::hours(1));
    EXPECT_FALSE(leg.Refresh());  // no server: nothing to ask
    EXPECT_EQ(routes.m_nQueries, 0);
    EXPECT_TRUE(leg.SetServer(Ip("198.19.0.10")));
    EXPECT_FALSE(leg.SetServer(Ip("198.19.0.10")));  // the same: not asked again
    // Changed behind the object's back: index 2 must stand until a query is really made, which the
    // next new server brings about.
    routes.m_leg.nIfIndex = 1;
    EXPECT_FALSE(leg.Refresh());  // within the interval
    EXPECT_EQ(routes.m_nQueries, 1);
    EXPECT_EQ(leg.ExcludedIndex(), 2u);
    // Another server is asked about at once.
    EXPECT_TRUE(leg.SetServer(Ip("198.19.0.20")));
    EXPECT_EQ(routes.m_nQueries, 2);
    EXPECT_EQ(leg.ExcludedIndex(), 1u);
    // No server: no leg, and nothing asked.
    EXPECT_TRUE(leg.SetServer(0));
    EXPECT_EQ(leg.ExcludedIndex(), 0u);
    EXPECT_EQ(routes.m_nQueries, 2);
}

TEST(ServerLegTest, ARouteOrAddressThatChangesIsFollowedAndAFailedQueryKeepsTheLast) {
    CFakeRoutes routes;
    routes.m_leg = {2, {{Ip("198.19.0.2"), kMask24}}, 2};
    // With an interval of zero, each Refresh asks again.
    CServerLeg leg(routes.Fn(), std::chrono::milliseconds(0));
    leg.SetServer(Ip("198.19.0.10"));
    // The steps share one CServerLeg and each starts from the result of the one before, so their
    // order matters. In the first, Refresh returns false although dropping stops, because the
    // excluded index is still 2.
    struct {
        const char* pszStep;
        CRouteLeg leg;
        bool bAnswers;
        bool bChanged;
        uint32_t nExcluded;
        bool bDropsBy2;
    } aSteps[] = {
        {"the leg renumbered off the server's subnet",
         {2, {{Ip("198.18.2.2"), kMask24}}, 2},
         true,
         false,
         2,
         false},
        {"the query fails: the last answer stands", {0, {}, 0}, false, false, 2, false},
        {"the route moves to another leg",
         {1, {{Ip("198.18.0.2"), kMask24}}, 2},
         true,
         true,
         1,
         false},
        {"the other legs go: one leg left",
         {1, {{Ip("198.18.0.2"), kMask24}}, 1},
         true,
         true,
         0,
         false},
        {"back on the server's subnet", {2, {{Ip("198.19.0.2"), kMask24}}, 2}, true, true, 2, true},
    };
    for (const auto& s : aSteps) {
        SCOPED_TRACE(s.pszStep);
        routes.m_leg = s.leg;
        routes.m_bAnswers = s.bAnswers;
        EXPECT_EQ(leg.Refresh(), s.bChanged);
        EXPECT_EQ(leg.ExcludedIndex(), s.nExcluded);
        EXPECT_EQ(leg.DropsRequestBy(2), s.bDropsBy2);
    }
}

}  // namespace

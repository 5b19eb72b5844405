#include "relay/HostResolver.h"
#include "settings/UnderEmulator_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves a vast range of address space for itself, so the test that caps the
// address space is left out under it.
#define LANVOY_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LANVOY_UNDER_ASAN 1
#endif
#endif

namespace {

using namespace std::chrono_literals;

// A lookup that blocks until the test lets it answer, then answers from a
// table it owns. The resolver's threads may outlive the test, so everything
// they touch is held through a shared pointer.
class CGatedLookup {
public:
    bool Lookup(const std::string& strName, uint32_t* pAddr) {
        // Counted before the wait, so a test can see that a lookup has begun while the gate is
        // still shut.
        ++m_nCalls;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_bOpen; });
        // Other names answer with their length plus the offset: "server.lan" gives 10, or 110 once
        // the offset is 100.
        if (strName == "bad.lan" || m_bFail) {
            return false;
        }
        *pAddr = static_cast<uint32_t>(strName.size()) + m_nOffset;
        return true;
    }
    void Open(bool bOpen = true) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bOpen = bOpen;
        }
        m_cv.notify_all();
    }
    void SetResult(bool bFail, uint32_t nOffset) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bFail = bFail;
        m_nOffset = nOffset;
    }
    std::atomic<int> m_nCalls{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bOpen = false;
    bool m_bFail = false;
    uint32_t m_nOffset = 0;
};

CHostResolver::LookupFn LookupOf(const std::shared_ptr<CGatedLookup>& pLookup) {
    // The copy of the shared pointer keeps the gate alive for a worker thread that is still in
    // Lookup after the test has returned.
    return [pLookup](const std::string& s, uint32_t* p) { return pLookup->Lookup(s, p); };
}

// Asks until the answer satisfies fnDone (at most five seconds).
template <typename Fn>
CHostAnswer WaitFor(CHostResolver* pResolver, const std::string& strName, Fn fnDone) {
    CHostAnswer answer;
    for (int i = 0; i < 500; ++i) {
        // Resolve is also what starts a lookup that is due, so this polling drives refreshes and
        // retries.
        answer = pResolver->Resolve(strName);
        if (fnDone(answer)) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    // On a timeout this is merely the last answer seen, so callers must still check it.
    return answer;
}

bool Known(const CHostAnswer& a) {
    return a.bKnown;
}

TEST(HostResolverTest, AnswersAtOnceWhileTheLookupHangs) {
    auto pLookup = std::make_shared<CGatedLookup>();
    CHostResolver resolver(LookupOf(pLookup));
    const auto tStart = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
        const CHostAnswer a = resolver.Resolve("server.lan");
        EXPECT_FALSE(a.bKnown);
        EXPECT_TRUE(a.bLookingUp);
        EXPECT_FALSE(a.bFailing);
    }
    // The gate opens only after this loop; a Resolve that waited for its lookup would never get
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, 2s);
    pLookup->Open();
    const CHostAnswer a = WaitFor(&resolver, "server.lan", Known);
    ASSERT_TRUE(a.bKnown);
    EXPECT_EQ(a.nAddr, 10u);
    EXPECT_FALSE(a.bLookingUp);
    EXPECT_EQ(pLookup->m_nCalls.load(), 1);  // one lookup in flight at a time
}

TEST(HostResolverTest, ANewNameForgetsTheOldAnswer) {
    auto pLookup = std::make_shared<CGatedLookup>();
    pLookup->Open();
    CHostResolver resolver(LookupOf(pLookup));
    ASSERT_TRUE(WaitFor(&resolver, "server.lan", Known).bKnown);
    EXPECT_FALSE(resolver.Resolve("bad.lan").bKnown);
    const CHostAnswer failed =
        WaitFor(&resolver, "bad.lan", [](const CHostAnswer& a) { return !a.bLookingUp; });
    EXPECT_TRUE(failed.bFailing);
    EXPECT_FALSE(failed.bKnown);  // never resolved: no address, not even the other name's
    const int nCalls = pLookup->m_nCalls.load();
    // Far shorter than the default five seconds for which a failure is kept.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(resolver.Resolve("bad.lan").bLookingUp);  // failure is kept, not retried at once
    EXPECT_EQ(pLookup->m_nCalls.load(), nCalls);
    const CHostAnswer other = WaitFor(&resolver, "other.lan", Known);
    ASSERT_TRUE(other.bKnown);
    EXPECT_EQ(other.nAddr, 9u);
}

TEST(HostResolverTest, OldAddressServesWhileItIsRefreshed) {
    auto pLookup = std::make_shared<CGatedLookup>();
    pLookup->Open();
    CHostResolver resolver(LookupOf(pLookup), 50ms, 50ms);
    ASSERT_TRUE(WaitFor(&resolver, "server.lan", Known).bKnown);
    // No Resolve has run since the first answer, so no refresh has started yet; the one that the
    // next Resolve starts will hang at the gate.
    pLookup->Open(false);
    std::this_thread::sleep_for(100ms);  // the entry is now old
    const CHostAnswer a = resolver.Resolve("server.lan");
    EXPECT_TRUE(a.bKnown);
    EXPECT_EQ(a.nAddr, 10u);
    EXPECT_TRUE(a.bLookingUp);
    // The worker raises the count on its own thread, perhaps after Resolve has returned.
    for (int i = 0; i < 2000 && pLookup->m_nCalls.load() < 2; ++i) {  // ten seconds at most
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(pLookup->m_nCalls.load(), 2);
    pLookup->Open();
}

TEST(HostResolverTest, FailedRefreshKeepsTheLastGoodAddressAndRetries) {
    auto pLookup = std::make_shared<CGatedLookup>();
    pLookup->Open();
    CHostResolver resolver(LookupOf(pLookup), 30ms, 30ms);
    ASSERT_EQ(WaitFor(&resolver, "server.lan", Known).nAddr, 10u);

    pLookup->SetResult(true, 0);  // the name service stops answering
    const CHostAnswer stale =
        WaitFor(&resolver, "server.lan", [](const CHostAnswer& a) { return a.bFailing; });
    EXPECT_TRUE(stale.bFailing);
    EXPECT_TRUE(stale.bKnown);
    EXPECT_EQ(stale.nAddr, 10u);
    const int nCalls = pLookup->m_nCalls.load();
    const CHostAnswer still = WaitFor(&resolver, "server.lan", [&](const CHostAnswer&) {
        // Lookups of one name run one at a time, so when the second further call begins, the first
        // has finished and failed without taking the address away.
        return pLookup->m_nCalls.load() > nCalls + 1;  // it keeps trying
    });
    EXPECT_TRUE(still.bKnown);
    EXPECT_EQ(still.nAddr, 10u);

    pLookup->SetResult(false, 100);  // back, with a new address
    const CHostAnswer fresh =
        WaitFor(&resolver, "server.lan", [](const CHostAnswer& a) { return a.nAddr == 110u; });
    EXPECT_TRUE(fresh.bKnown);
    EXPECT_EQ(fresh.nAddr, 110u);
    EXPECT_FALSE(fresh.bFailing);
    // Every finished lookup was counted, found or not.
    uint64_t nResolved = 0;
    uint64_t nFailed = 0;
    resolver.CountLookups(&nResolved, &nFailed);
    EXPECT_GE(nResolved, 2u);
    EXPECT_GE(nFailed, 2u);
    // Calls are counted at their start and results at their end, so a lookup still running may
    // leave the sum lower.
    EXPECT_LE(nResolved + nFailed, static_cast<uint64_t>(pLookup->m_nCalls.load()));
}

// A resolver whose wake-ups are counted. The count is shared, since the
// wake-ups come from the resolver's threads, which may outlive the test.
class HostResolverWakeTest : public ::testing::Test {
protected:
    struct CWakeCount {
        std::atomic<int> n{0};
    };

    std::unique_ptr<CHostResolver> MakeResolver() {
        auto pResolver = std::make_unique<CHostResolver>(LookupOf(m_pLookup));
        // Runs with the resolver's lock held, so it just counts; a call to Resolve from here would
        // try to take the same mutex again.
        pResolver->SetWake([pWakes = m_pWakes] { ++pWakes->n; });
        return pResolver;
    }
    void WaitWakes(int n) {
        for (int i = 0; i < 500 && m_pWakes->n.load() < n; ++i) {
            std::this_thread::sleep_for(10ms);
        }
    }
    int Wakes() const { return m_pWakes->n.load(); }

    std::shared_ptr<CGatedLookup> m_pLookup = std::make_shared<CGatedLookup>();
    std::shared_ptr<CWakeCount> m_pWakes = std::make_shared<CWakeCount>();
};

TEST_F(HostResolverWakeTest, WhenALookupFinishesAndWhenAskedTo) {
    const std::unique_ptr<CHostResolver> pResolver = MakeResolver();
    pResolver->Resolve("server.lan");
    // Starting a lookup must not wake the owner; with the gate shut, nothing has finished yet.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Wakes(), 0);
    m_pLookup->Open();
    WaitWakes(1);
    EXPECT_EQ(Wakes(), 1);
    EXPECT_TRUE(pResolver->Resolve("server.lan").bKnown);

    const auto tAsked = pResolver->Now();
    pResolver->WakeAt(tAsked + 100ms);
    pResolver->WakeAt(tAsked + 200ms);  // a wake-up comes earlier already
    WaitWakes(2);
    EXPECT_GE(pResolver->Now() - tAsked, 100ms);
    // Runs past the 200 ms mark, where a second timer would have made a third wake-up.
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(Wakes(), 2);
}

TEST_F(HostResolverWakeTest, NeverAfterTheResolverIsGone) {
    {
        const std::unique_ptr<CHostResolver> pResolver = MakeResolver();
        pResolver->Resolve("server.lan");
        // The scope ends with a lookup stuck at the gate and a timer pending. The destructor must
        // return without waiting for the lookup, since the gate opens only afterwards.
        pResolver->WakeAt(pResolver->Now() + 50ms);
    }
    m_pLookup->Open();
    for (int i = 0; i < 100 && m_pLookup->m_nCalls.load() == 0; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    // Gives the lookup time to finish and passes the timer's 50 ms; both must find the wake-up
    // function cleared by the destructor.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(Wakes(), 0);
}

bool RefuseToStart(std::function<void()>) {
    return false;
}

TEST(HostResolverTest, ThreadThatCannotStartIsAFailedLookup) {
    auto pLookup = std::make_shared<CGatedLookup>();
    CHostResolver resolver(LookupOf(pLookup), 30s, 5s, RefuseToStart);
    const CHostAnswer a = resolver.Resolve("server.lan");
    EXPECT_FALSE(a.bKnown);
    EXPECT_FALSE(a.bLookingUp);
    EXPECT_TRUE(a.bFailing);
    EXPECT_EQ(pLookup->m_nCalls.load(), 0);
    uint64_t nResolved = 9;
    uint64_t nFailed = 9;
    resolver.CountLookups(&nResolved, &nFailed);
    EXPECT_EQ(nResolved, 0u);
    EXPECT_EQ(nFailed, 1u);
}

#if !defined(_WIN32) && !defined(LANVOY_UNDER_ASAN)
// The real thing: in a child process whose address space is too small for
// one more thread's stack, a lookup is a failed one and the program goes on.
TEST(HostResolverTest, OutOfThreadsTheProgramGoesOn) {
    if (const char* pEmulator = TestEmulator()) {
        GTEST_SKIP() << pEmulator << " ignores RLIMIT_AS, so no thread can be kept from starting";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            long nPages = 0;
            if (FILE* pFile = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(pFile, "%ld", &nPages) != 1) {
                    nPages = 0;
                }
                std::fclose(pFile);
            }
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = static_cast<rlim_t>(nPages) * sysconf(_SC_PAGESIZE) + (1 << 20);
            setrlimit(RLIMIT_AS, &limit);
            CHostResolver resolver([](const std::string&, uint32_t* p) {
                *p = 1;
                return true;
            });
            const bool bFailed = resolver.Resolve("server.lan").bFailing;
            std::exit(bFailed ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

TEST(HostResolverTest, RealLookupOfLocalhost) {
    CHostResolver resolver;
    const CHostAnswer a = WaitFor(&resolver, "localhost", Known);
    ASSERT_TRUE(a.bKnown);
    EXPECT_EQ(a.nAddr >> 24, 127u);
}

}  // namespace

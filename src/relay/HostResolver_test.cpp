#include "relay/HostResolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A lookup that blocks until the test lets it answer.
class CGatedLookup {
public:
    bool Lookup(const std::string& strName, uint32_t* pAddr) {
        ++m_nCalls;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_bOpen; });
        if (strName == "bad.lan") {
            return false;
        }
        *pAddr = static_cast<uint32_t>(strName.size());
        return true;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bOpen = true;
        }
        m_cv.notify_all();
    }
    std::atomic<int> m_nCalls{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bOpen = false;
};

bool WaitResolved(CHostResolver* pResolver, const std::string& strName, uint32_t* pAddr) {
    for (int i = 0; i < 500; ++i) {
        if (pResolver->Resolve(strName, pAddr)) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(HostResolverTest, AnswersAtOnceWhileTheLookupHangs) {
    auto pLookup = std::make_shared<CGatedLookup>();
    CHostResolver resolver(
        [pLookup](const std::string& s, uint32_t* p) { return pLookup->Lookup(s, p); });
    uint32_t nAddr = 0;
    const auto tStart = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(resolver.Resolve("server.lan", &nAddr));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, 2s);
    pLookup->Open();
    ASSERT_TRUE(WaitResolved(&resolver, "server.lan", &nAddr));
    EXPECT_EQ(nAddr, 10u);
    EXPECT_EQ(pLookup->m_nCalls.load(), 1);  // one lookup in flight at a time
}

TEST(HostResolverTest, ANewNameForgetsTheOldAnswer) {
    auto pLookup = std::make_shared<CGatedLookup>();
    pLookup->Open();
    CHostResolver resolver(
        [pLookup](const std::string& s, uint32_t* p) { return pLookup->Lookup(s, p); });
    uint32_t nAddr = 0;
    ASSERT_TRUE(WaitResolved(&resolver, "server.lan", &nAddr));
    EXPECT_FALSE(resolver.Resolve("bad.lan", &nAddr));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(resolver.Resolve("bad.lan", &nAddr));  // failure is cached, not retried at once
    ASSERT_TRUE(WaitResolved(&resolver, "other.lan", &nAddr));
    EXPECT_EQ(nAddr, 9u);
}

TEST(HostResolverTest, OldAddressServesWhileItIsRefreshed) {
    std::atomic<int> nCalls{0};
    std::atomic<bool> bHang{false};
    CHostResolver resolver(
        [&](const std::string&, uint32_t* p) {
            ++nCalls;
            while (bHang.load()) {
                std::this_thread::sleep_for(5ms);
            }
            *p = 42;
            return true;
        },
        50ms, 50ms);
    uint32_t nAddr = 0;
    ASSERT_TRUE(WaitResolved(&resolver, "server.lan", &nAddr));
    bHang = true;
    std::this_thread::sleep_for(100ms);  // the entry is now old
    EXPECT_TRUE(resolver.Resolve("server.lan", &nAddr));
    EXPECT_EQ(nAddr, 42u);
    for (int i = 0; i < 200 && nCalls.load() < 2; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(nCalls.load(), 2);
    bHang = false;
}

TEST(HostResolverTest, RealLookupOfLocalhost) {
    CHostResolver resolver;
    uint32_t nAddr = 0;
    ASSERT_TRUE(WaitResolved(&resolver, "localhost", &nAddr));
    EXPECT_EQ(nAddr >> 24, 127u);
}

}  // namespace

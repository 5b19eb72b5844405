#include "console/ActivityLog.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <string>

#include "relay/RelayConstants.h"

namespace {

// A clock that reads whatever the test set, and converts it as if the local
// time zone were UTC (so readings map to known stamps).
class CFakeClock : public IClock {
public:
    int64_t Now() override { return m_nNow; }
    bool ToLocalTime(int64_t nTime, CLocalTime* p) override {
        if (m_bFailConversion) {
            return false;
        }
        int64_t nDays = nTime / 86400;
        int64_t nSecs = nTime % 86400;
        p->nHour = static_cast<int>(nSecs / 3600);
        p->nMinute = static_cast<int>(nSecs / 60 % 60);
        p->nSecond = static_cast<int>(nSecs % 60);
        // Civil date from days since 1970-01-01 (proleptic Gregorian).
        nDays += 719468;
        const int64_t nEra = nDays / 146097;
        const int64_t nDoe = nDays - nEra * 146097;
        const int64_t nYoe = (nDoe - nDoe / 1460 + nDoe / 36524 - nDoe / 146096) / 365;
        const int64_t nDoy = nDoe - (365 * nYoe + nYoe / 4 - nYoe / 100);
        const int64_t nMp = (5 * nDoy + 2) / 153;
        p->nDay = static_cast<int>(nDoy - (153 * nMp + 2) / 5 + 1);
        p->nMonth = static_cast<int>(nMp < 10 ? nMp + 3 : nMp - 9);
        p->nYear = static_cast<int>(nYoe + nEra * 400 + (p->nMonth <= 2 ? 1 : 0));
        return true;
    }
    int64_t m_nNow = 0;
    bool m_bFailConversion = false;
};

class ActivityLogTest : public ::testing::Test {
protected:
    CMemoryLogList m_list;
    CFakeClock m_clock;
    CActivityLog m_log{&m_list, &m_clock};
};

TEST_F(ActivityLogTest, LineFormatAndPadding) {
    struct {
        int64_t nTime;
        const char* pszText;
        const char* pszLine;
    } const kCases[] = {
        {0, "start", "[1970-01-01 00:00:00] start"},
        {1782868447, "Client [PC] -> -> -> Server [1.2.3.4]",
         "[2026-07-01 01:14:07] Client [PC] -> -> -> Server [1.2.3.4]"},
        {1798761599, "", "[2026-12-31 23:59:59] "},
        {1798761600, "100% %s %d %n", "[2027-01-01 00:00:00] 100% %s %d %n"},
        {253402300800, "five digits", "[10000-01-01 00:00:00] five digits"},
    };
    for (const auto& c : kCases) {
        m_clock.m_nNow = c.nTime;
        m_log.AddLog(c.pszText);
        EXPECT_EQ(m_list.Lines().back(), c.pszLine);
    }
    EXPECT_EQ(m_list.PageDowns(), 5);
}

TEST_F(ActivityLogTest, ConversionFailureGivesTheFixedStamp) {
    m_clock.m_bFailConversion = true;
    m_log.AddLog("text");
    EXPECT_EQ(m_list.Lines().back(), "[0-00-00 -1:-1:-1] text");
}

TEST_F(ActivityLogTest, SystemClockConversionFailureGivesTheFixedStamp) {
    CSystemClock clock;
    CActivityLog log(&m_list, &clock);
    EXPECT_EQ(log.ComposeLine(std::numeric_limits<int64_t>::max(), "x"), "[0-00-00 -1:-1:-1] x");
    CLocalTime local;
    ASSERT_TRUE(clock.ToLocalTime(clock.Now(), &local));
    EXPECT_GE(local.nYear, 2024);
}

// The system clock reads the same seconds as the C library's time().
TEST_F(ActivityLogTest, SystemClockReadsTheCalendarTime) {
    CSystemClock clock;
    const int64_t nBefore = static_cast<int64_t>(std::time(nullptr));
    const int64_t nNow = clock.Now();
    const int64_t nAfter = static_cast<int64_t>(std::time(nullptr));
    EXPECT_GE(nNow, nBefore);
    EXPECT_LE(nNow, nAfter);
}

TEST_F(ActivityLogTest, BoundEmptiesTheListOnlyPastTheLimit) {
    for (int i = 0; i < LOG_LINE_LIMIT; ++i) {
        m_log.AddLog(std::to_string(i));
    }
    EXPECT_EQ(m_list.GetCount(), 1000);
    m_log.AddLog("1001st");
    EXPECT_EQ(m_list.GetCount(), 1001);
    EXPECT_EQ(m_list.Lines().front(), "[1970-01-01 00:00:00] 0");
    m_log.AddLog("alone");
    ASSERT_EQ(m_list.GetCount(), 1);
    EXPECT_EQ(m_list.Lines()[0], "[1970-01-01 00:00:00] alone");
    m_log.AddLog("second");
    EXPECT_EQ(m_list.GetCount(), 2);
}

// The log's own part of the order: each line goes after the last one with the
// stamp of its own reading, also when the clock went back (a stamp kept from
// the later reading would fail here). The in-memory list never sorts, so a
// list that sorts its lines cannot fail here; the window's lists are tested
// for that (RelayDlgTest.LinesKeepTheirOrderThoughTheirTextsSortOtherwise,
// and the end-to-end case LogOrder against Lanvoy.exe's list box).
TEST_F(ActivityLogTest, EachLineGoesLastWithItsOwnStampWhenTheClockGoesBack) {
    m_clock.m_nNow = 1798761600;
    m_log.AddLog("b");
    m_log.AddLog("a");  // same second
    m_clock.m_nNow = 0;
    m_log.AddLog("after the clock went back");
    ASSERT_EQ(m_list.GetCount(), 3);
    EXPECT_EQ(m_list.Lines()[0], "[2027-01-01 00:00:00] b");
    EXPECT_EQ(m_list.Lines()[1], "[2027-01-01 00:00:00] a");
    EXPECT_EQ(m_list.Lines()[2], "[1970-01-01 00:00:00] after the clock went back");
}

}  // namespace

// The wall clock of the activity log: one reading of calendar time (seconds
// since 1970-01-01 UTC, 64 bits) and its conversion to local time. An
// interface so that the log's tests can set the time, turn it back, or make
// the conversion fail.
#pragma once

#include <cstdint>

struct CLocalTime {
    int nYear = 0;
    int nMonth = 0;  // 1 to 12
    int nDay = 0;    // 1 to 31
    int nHour = 0;
    int nMinute = 0;
    int nSecond = 0;
};

class IClock {
public:
    virtual ~IClock() = default;
    virtual int64_t Now() = 0;
    // False when the reading cannot be converted to local time.
    virtual bool ToLocalTime(int64_t nTime, CLocalTime* pLocal) = 0;
};

// The six fields of a broken-down time (struct tm).
struct tm;
CLocalTime LocalTimeFromTm(const struct tm& t);

// The system's clock and time zone. Platform file.
class CSystemClock : public IClock {
public:
    int64_t Now() override;
    bool ToLocalTime(int64_t nTime, CLocalTime* pLocal) override;
};

#include "console/Clock.h"

#include <windows.h>

#include <ctime>

int64_t CSystemClock::Now() {
    // The system time itself: the C library's time() also asks for the time
    // zone on every call, which under Wine reads the zone files again each
    // time, and the log reads the clock for every line.
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const int64_t nTicks =
        static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    constexpr int64_t TICKS_PER_SECOND = 10000000;            // of 100 ns
    constexpr int64_t UNIX_EPOCH_TICKS = 116444736000000000;  // 1601-01-01 to 1970-01-01
    const int64_t nSince = nTicks - UNIX_EPOCH_TICKS;
    // Whole seconds, rounded down as time() does, before 1970 too.
    return nSince / TICKS_PER_SECOND - (nSince % TICKS_PER_SECOND < 0 ? 1 : 0);
}

bool CSystemClock::ToLocalTime(int64_t nTime, CLocalTime* pLocal) {
    const __time64_t t = static_cast<__time64_t>(nTime);
    tm local{};
    if (_localtime64_s(&local, &t) != 0) {
        return false;
    }
    *pLocal = LocalTimeFromTm(local);
    return true;
}

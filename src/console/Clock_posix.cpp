/*
 * Gives the current Unix time and its local calendar fields through the C library.
 */
#include "console/Clock.h"

#include <ctime>
#include <limits>

int64_t CSystemClock::Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

bool CSystemClock::ToLocalTime(int64_t nTime, CLocalTime* pLocal) {
    // Where time_t is 32 bits the cast below would change the value, so such times are refused.
    if (nTime < std::numeric_limits<time_t>::min() || nTime > std::numeric_limits<time_t>::max()) {
        return false;
    }
    const time_t t = static_cast<time_t>(nTime);
    tm local{};
    if (localtime_r(&t, &local) == nullptr) {
        return false;
    }
    *pLocal = LocalTimeFromTm(local);
    return true;
}

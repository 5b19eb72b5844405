#include "console/Clock.h"

#include <ctime>

int64_t CSystemClock::Now() {
    return static_cast<int64_t>(_time64(nullptr));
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

/*
 * Copies a struct tm into the log's own time fields.
 */
#include "console/Clock.h"

#include <ctime>

CLocalTime LocalTimeFromTm(const struct tm& t) {
    CLocalTime local;
    // tm_year 126 and tm_mon 6 give 2026 and 7.
    local.nYear = t.tm_year + 1900;
    local.nMonth = t.tm_mon + 1;
    local.nDay = t.tm_mday;
    local.nHour = t.tm_hour;
    local.nMinute = t.tm_min;
    local.nSecond = t.tm_sec;
    return local;
}

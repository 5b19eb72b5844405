// The relay's counts as a page of the Prometheus text exposition format,
// version 0.0.4: one family per metric, each with its "# HELP" and "# TYPE"
// lines, then its samples, one a line, ending in a line feed. The page is
// what GET /metrics of lanvoyd answers with (METRICS_CONTENT_TYPE).
//
// Rules the page keeps whatever the snapshot holds:
//  - every family is there, also before anything was counted; a family with
//    labels from a fixed set (endpoint, reason, result) has a sample for
//    each value, zero where nothing was counted, so that a rate over it
//    exists from the first scrape; only lanvoy_answer_copies_total has one
//    sample per interface named in the snapshot, and none without one;
//  - a label value is valid UTF-8 with backslash, double quote and line feed
//    escaped (\\, \", \n), since a host-name text or an interface name may
//    hold any bytes: a byte that is not part of a UTF-8 sequence becomes
//    U+FFFD rather than making a scraper refuse the whole page;
//  - the last-relayed times are Unix seconds with millisecond digits, 0
//    before the first.
//
// Pure functions: no clock, no I/O, no locale.
#pragma once

#include <string>

#include "relay/RelayStats.h"

inline constexpr char METRICS_CONTENT_TYPE[] = "text/plain; version=0.0.4; charset=utf-8";

// A label value as it goes between the double quotes.
std::string EscapeLabelValue(const std::string& strValue);

// The whole page for one snapshot; pszVersion goes into lanvoy_build_info.
std::string RenderMetricsText(const CRelayStats& stats, const char* pszVersion);

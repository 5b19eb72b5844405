// IsValidIP tells a plain dotted-quad IPv4 text (four decimal groups of one
// to three digits, each at most 255, joined by single dots) from anything
// else. It reads exactly nLen bytes of pszText, needs no terminator, looks
// nothing up and changes nothing. Leading zeros are accepted (each group is
// read as decimal); the text itself is never rewritten.
//
// Returns 1 for a valid text, 0 otherwise; a negative length is invalid.
//
// IsMalformedAddress tells the server texts that no path takes: digits and
// dots alone that IsValidIP refuses ("198.19.0.256", "1.2.3", "10..1.2").
// Such a text is meant as an address and is none, wherever it comes from;
// every other text that IsValidIP refuses counts as a host name where a
// host name may stand (the settings file), and the empty text means none.
#pragma once

#include <string_view>

int IsValidIP(const char* pszText, int nLen);

bool IsMalformedAddress(std::string_view strText);

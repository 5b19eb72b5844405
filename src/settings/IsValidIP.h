// IsValidIP tells a plain dotted-quad IPv4 text (four decimal groups of one
// to three digits, each at most 255, joined by single dots) from anything
// else. It reads exactly nLen bytes of pszText, needs no terminator, looks
// nothing up and changes nothing. Leading zeros are accepted (each group is
// read as decimal); the text itself is never rewritten.
//
// Returns 1 for a valid text, 0 otherwise; a negative length is invalid.
#pragma once

int IsValidIP(const char* pszText, int nLen);

// FormatText builds a string from a printf-style format, with no limit on the
// result's length: a first pass measures (and writes a short result into a
// buffer at once), a second one writes a longer result into a string of the
// measured size. Every text the program composes from a format goes through it.
//
// Texts that come from outside (a client label, an address the operator
// typed, a log line) are always passed as arguments of a "%s", never as the
// format itself; the format attribute lets the compiler check that.
#pragma once

#include <cstdarg>
#include <string>

#if defined(__GNUC__)
#define LANVOY_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define LANVOY_PRINTF(fmt, args)
#endif

std::string FormatText(const char* pszFormat, ...) LANVOY_PRINTF(1, 2);
std::string FormatTextV(const char* pszFormat, va_list args) LANVOY_PRINTF(1, 0);
// The same text in place of *pOut's, whose buffer it reuses: for texts made
// once per datagram.
void AssignFormatText(std::string* pOut, const char* pszFormat, ...) LANVOY_PRINTF(2, 3);

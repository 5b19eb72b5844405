#include "relay/Format.h"

#include <cstdio>

std::string FormatTextV(const char* pszFormat, va_list args) {
    // The measuring pass writes into a small buffer on the way: the texts on
    // the datagram path fit, so they are formatted once, not twice.
    char aSmall[256];
    va_list measure;
    va_copy(measure, args);
    const int nLen = std::vsnprintf(aSmall, sizeof aSmall, pszFormat, measure);
    va_end(measure);
    if (nLen <= 0) {
        return std::string();
    }
    if (static_cast<size_t>(nLen) < sizeof aSmall) {
        return std::string(aSmall, static_cast<size_t>(nLen));
    }
    // The string's own buffer always has room for the terminator that
    // vsnprintf writes after the last character.
    std::string strResult(static_cast<size_t>(nLen), '\0');
    std::vsnprintf(strResult.data(), strResult.size() + 1, pszFormat, args);
    return strResult;
}

std::string FormatText(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    std::string strResult = FormatTextV(pszFormat, args);
    va_end(args);
    return strResult;
}

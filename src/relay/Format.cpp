#include "relay/Format.h"

#include <cstdio>

namespace {

void AssignFormatTextV(std::string* pOut, const char* pszFormat, va_list args) {
    // The measuring pass writes into a small buffer on the way: the texts on
    // the datagram path fit, so they are formatted once, not twice.
    char aSmall[256];
    va_list measure;
    va_copy(measure, args);
    const int nLen = std::vsnprintf(aSmall, sizeof aSmall, pszFormat, measure);
    va_end(measure);
    if (nLen <= 0) {
        pOut->clear();
        return;
    }
    if (static_cast<size_t>(nLen) < sizeof aSmall) {
        pOut->assign(aSmall, static_cast<size_t>(nLen));
        return;
    }
    // The string's own buffer always has room for the terminator that
    // vsnprintf writes after the last character.
    pOut->assign(static_cast<size_t>(nLen), '\0');
    std::vsnprintf(pOut->data(), pOut->size() + 1, pszFormat, args);
}

}  // namespace

std::string FormatTextV(const char* pszFormat, va_list args) {
    std::string strResult;
    AssignFormatTextV(&strResult, pszFormat, args);
    return strResult;
}

void AssignFormatText(std::string* pOut, const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    AssignFormatTextV(pOut, pszFormat, args);
    va_end(args);
}

std::string FormatText(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    std::string strResult = FormatTextV(pszFormat, args);
    va_end(args);
    return strResult;
}

#include "console/CommandLineLanguage.h"

#include <cstring>
#include <string>

namespace {

// The conversions of a printf format, each from its '%' to its conversion
// letter, joined; "%%" is text, not a conversion.
std::string Conversions(const char* pszFormat) {
    std::string strConversions;
    for (const char* p = pszFormat; *p != '\0'; ++p) {
        if (*p != '%') {
            continue;
        }
        if (p[1] == '%') {
            ++p;
            continue;
        }
        const char* pEnd = p + 1;
        while (*pEnd != '\0' && std::strchr("-+ #0123456789.*'hlLqjzt", *pEnd) != nullptr) {
            ++pEnd;
        }
        if (*pEnd == '\0') {
            strConversions.append(p, pEnd);
            break;
        }
        strConversions.append(p, pEnd + 1).push_back('\n');
        p = pEnd;
    }
    return strConversions;
}

}  // namespace

const char* KeepConversions(const char* pszText, const char* pszTranslation) {
    if (pszTranslation == nullptr || pszTranslation == pszText) {
        return pszText;
    }
    return Conversions(pszText) == Conversions(pszTranslation) ? pszTranslation : pszText;
}

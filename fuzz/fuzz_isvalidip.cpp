// IsValidIP against an independent reference: a regular expression of four
// decimal groups of one to three digits, each at most 255.
#include <cstdlib>
#include <regex>
#include <string>

#include "settings/IsValidIP.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize > 32) {
        return 0;
    }
    static const std::regex reValid(
        "(25[0-5]|2[0-4][0-9]|[01]?[0-9]?[0-9])(\\.(25[0-5]|2[0-4][0-9]|[01]?[0-9]?[0-9])){3}");
    const std::string s(reinterpret_cast<const char*>(pData), nSize);
    const int nExpected = std::regex_match(s, reValid) ? 1 : 0;
    if (IsValidIP(s.data(), static_cast<int>(s.size())) != nExpected) {
        std::abort();
    }
    return 0;
}

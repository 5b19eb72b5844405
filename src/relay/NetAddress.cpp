#include "relay/NetAddress.h"

#include "relay/Format.h"

bool ParseDottedDecimal(std::string_view str, uint32_t* pAddr) {
    uint32_t nAddr = 0;
    int nGroups = 0;
    size_t i = 0;
    while (true) {
        unsigned nValue = 0;
        size_t nDigits = 0;
        while (i < str.size() && str[i] >= '0' && str[i] <= '9') {
            if (++nDigits > 3) {
                return false;
            }
            nValue = nValue * 10 + static_cast<unsigned>(str[i] - '0');
            ++i;
        }
        if (nDigits == 0 || nValue > 255) {
            return false;
        }
        nAddr = (nAddr << 8) | nValue;
        ++nGroups;
        if (i == str.size()) {
            break;
        }
        if (str[i] != '.' || nGroups == 4) {
            return false;
        }
        ++i;
    }
    if (nGroups != 4) {
        return false;
    }
    *pAddr = nAddr;
    return true;
}

std::string AddrToText(uint32_t nAddr) {
    return FormatText("%u.%u.%u.%u", (nAddr >> 24) & 0xFFu, (nAddr >> 16) & 0xFFu,
                      (nAddr >> 8) & 0xFFu, nAddr & 0xFFu);
}

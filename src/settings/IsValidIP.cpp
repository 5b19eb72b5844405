#include "settings/IsValidIP.h"

int IsValidIP(const char* pszText, int nLen) {
    // 1. Something must be there.
    if (nLen <= 0 || pszText == nullptr) {
        return 0;
    }
    int nDots = 0;
    int nGroupLen = 0;
    int nGroupValue = 0;
    for (int i = 0; i < nLen; ++i) {
        const char ch = pszText[i];
        if (ch == '.') {
            // 5. No dot first, last, or right after another dot.
            if (i == 0 || i == nLen - 1 || pszText[i + 1] == '.') {
                return 0;
            }
            // 4. The finished group must be at most 255.
            if (nGroupValue > 255) {
                return 0;
            }
            ++nDots;
            nGroupLen = 0;
            nGroupValue = 0;
        } else if (ch >= '0' && ch <= '9') {
            // 4. At most three digits to a group.
            if (++nGroupLen > 3) {
                return 0;
            }
            nGroupValue = nGroupValue * 10 + (ch - '0');
        } else {
            // 2. Nothing but digits and dots.
            return 0;
        }
    }
    // 3. Exactly three dots; 4. the last group too.
    return nDots == 3 && nGroupValue <= 255 ? 1 : 0;
}

bool IsMalformedAddress(std::string_view strText) {
    return !strText.empty() && strText.find_first_not_of("0123456789.") == std::string_view::npos &&
           IsValidIP(strText.data(), static_cast<int>(strText.size())) == 0;
}

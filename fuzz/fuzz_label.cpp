// Label display on arbitrary bytes: the text shown is valid UTF-8 with no
// control character and no mark that reorders a line, and every backslash
// in it starts one \xNN escape, whatever the label held.
#include <cctype>
#include <cstdlib>
#include <string>

#include "relay/LabelText.h"

namespace {

// The UTF-8 forms of the line breaks and of the marks and embeddings that
// reorder a line: U+2028, U+2029, U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069.
bool StartsHiddenMark(const std::string& s, size_t i) {
    const auto at = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    if (at(i) == 0xD8 && at(i + 1) == 0x9C) {
        return true;
    }
    if (at(i) != 0xE2) {
        return false;
    }
    const unsigned b1 = at(i + 1);
    const unsigned b2 = at(i + 2);
    return (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xA8 && b2 <= 0xAE))) ||
           (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string strShown =
        LabelToLogText(std::string_view(reinterpret_cast<const char*>(pData), nSize));
    if (!IsValidUtf8(strShown)) {
        std::abort();
    }
    for (size_t i = 0; i < strShown.size(); ++i) {
        const unsigned char ch = static_cast<unsigned char>(strShown[i]);
        if (ch < 0x20 || ch == 0x7F || StartsHiddenMark(strShown, i)) {
            std::abort();
        }
        // C1 controls never appear unescaped.
        if (ch == 0xC2 && i + 1 < strShown.size() &&
            static_cast<unsigned char>(strShown[i + 1]) < 0xA0) {
            std::abort();
        }
        if (ch == '\\' && (i + 3 >= strShown.size() || strShown[i + 1] != 'x' ||
                           !std::isxdigit(static_cast<unsigned char>(strShown[i + 2])) ||
                           !std::isxdigit(static_cast<unsigned char>(strShown[i + 3])))) {
            std::abort();
        }
    }
    return 0;
}

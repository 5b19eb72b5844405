// Label display on arbitrary bytes: the text shown is valid UTF-8 with no
// control character, whatever the label held.
#include <cstdlib>
#include <string>

#include "relay/LabelText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string strShown =
        LabelToLogText(std::string_view(reinterpret_cast<const char*>(pData), nSize));
    if (!IsValidUtf8(strShown)) {
        std::abort();
    }
    for (size_t i = 0; i < strShown.size(); ++i) {
        const unsigned char ch = static_cast<unsigned char>(strShown[i]);
        if (ch < 0x20 || ch == 0x7F) {
            std::abort();
        }
        // C1 controls and the line separators never appear unescaped.
        if (ch == 0xC2 && i + 1 < strShown.size() &&
            static_cast<unsigned char>(strShown[i + 1]) < 0xA0) {
            std::abort();
        }
        if (ch == 0xE2 && i + 2 < strShown.size() && strShown[i + 1] == '\x80' &&
            (strShown[i + 2] == '\xA8' || strShown[i + 2] == '\xA9')) {
            std::abort();
        }
    }
    return 0;
}

#include "relay/LabelText.h"

#include <cstdint>

#include "relay/TextCodec.h"

namespace {

// Characters shown as their bytes: those that break or reorder a line, and
// the backslash that starts every escape.
bool IsShownAsBytes(uint32_t cp) {
    return cp < 0x20 || cp == '\\' || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E ||
           cp == 0x200F || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

void AppendEscaped(std::string* pOut, const unsigned char* p, size_t n) {
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) {
        pOut->push_back('\\');
        pOut->push_back('x');
        pOut->push_back(kHex[p[i] >> 4]);
        pOut->push_back(kHex[p[i] & 0x0F]);
    }
}

void AppendUtf8(std::string* pOut, uint32_t cp) {
    if (cp < 0x80) {
        pOut->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        pOut->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        pOut->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        pOut->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        pOut->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        pOut->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        pOut->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        pOut->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        pOut->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        pOut->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Length of the UTF-8 sequence at p[0..n) and its code point; 0 when the
// bytes there are not a well-formed sequence.
size_t NextUtf8(const unsigned char* p, size_t n, uint32_t* pCp) {
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        *pCp = b0;
        return 1;
    }
    size_t nLen;
    uint32_t cp;
    uint32_t nMin;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        nLen = 2, cp = b0 & 0x1F, nMin = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        nLen = 3, cp = b0 & 0x0F, nMin = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        nLen = 4, cp = b0 & 0x07, nMin = 0x10000;
    } else {
        return 0;
    }
    if (n < nLen) {
        return 0;
    }
    for (size_t i = 1; i < nLen; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < nMin || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    *pCp = cp;
    return nLen;
}

// Length of the GB18030 character that starts at p[0..n) by its byte
// structure alone (1, 2 or 4); 0 when the lead bytes cannot start one.
size_t GB18030CharLength(const unsigned char* p, size_t n) {
    if (p[0] < 0x80) {
        return 1;
    }
    if (p[0] == 0x80 || p[0] == 0xFF || n < 2) {
        return 0;
    }
    if ((p[1] >= 0x40 && p[1] <= 0x7E) || (p[1] >= 0x80 && p[1] <= 0xFE)) {
        return 2;
    }
    if (p[1] >= 0x30 && p[1] <= 0x39 && n >= 4 && p[2] >= 0x81 && p[2] <= 0xFE && p[3] >= 0x30 &&
        p[3] <= 0x39) {
        return 4;
    }
    return 0;
}

}  // namespace

size_t Utf8SequenceLength(const unsigned char* p, size_t nLeft) {
    uint32_t cp;
    return NextUtf8(p, nLeft, &cp);
}

bool IsValidUtf8(std::string_view str) {
    const auto* p = reinterpret_cast<const unsigned char*>(str.data());
    size_t i = 0;
    while (i < str.size()) {
        uint32_t cp;
        const size_t nLen = NextUtf8(p + i, str.size() - i, &cp);
        if (nLen == 0) {
            return false;
        }
        i += nLen;
    }
    return true;
}

std::string LabelToLogText(std::string_view label) {
    std::string strOut;
    AssignLabelLogText(&strOut, label);
    return strOut;
}

void AssignLabelLogText(std::string* pOut, std::string_view label) {
    const auto* p = reinterpret_cast<const unsigned char*>(label.data());
    const size_t n = label.size();
    std::string& strOut = *pOut;
    strOut.clear();
    strOut.reserve(n + 8);
    size_t i = 0;
    while (i < n) {
        size_t nLen = GB18030CharLength(p + i, n - i);
        uint32_t cp = p[i];
        bool bOk = nLen != 0;
        if (nLen > 1) {
            bOk = DecodeGB18030Char(p + i, nLen, &cp);
        }
        if (!bOk && nLen != 4) {
            // Show the lead byte, then resynchronise after it: the next byte
            // may start a character of its own. Four bytes of the four-byte
            // form belong together whether or not this system decodes them.
            nLen = 1;
        }
        if (!bOk || IsShownAsBytes(cp)) {
            AppendEscaped(&strOut, p + i, nLen);
        } else {
            AppendUtf8(&strOut, cp);
        }
        i += nLen;
    }
}

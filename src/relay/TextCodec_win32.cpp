/*
 * Decodes one character to UTF-16 with MultiByteToWideChar and turns the one or two units into a
 * code point. The code page is chosen once, by the same test that HasFourByteGB18030 makes, so the
 * two agree.
 */
#include "relay/TextCodec.h"

#include <windows.h>

bool DecodeGB18030Char(const unsigned char* p, size_t nLen, uint32_t* pCodePoint) {
    // GB18030 where the system has it (every Windows does); otherwise GBK,
    // which decodes the two-byte characters the same way.
    static const UINT s_nCodePage = IsValidCodePage(54936) ? 54936 : 936;
    if (s_nCodePage == 936 && nLen != 2) {
        return false;
    }
    wchar_t aWide[4];
    const int nWide =
        MultiByteToWideChar(s_nCodePage, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(p),
                            static_cast<int>(nLen), aWide, 4);
    if (nWide == 1 && !(aWide[0] >= 0xD800 && aWide[0] <= 0xDFFF)) {
        *pCodePoint = aWide[0];
        return true;
    }
    // Two units count only as a surrogate pair; otherwise they are two characters. D840 DC00 gives
    // 0x10000 + (0x40 << 10) + 0 = 0x20000.
    if (nWide == 2 && aWide[0] >= 0xD800 && aWide[0] <= 0xDBFF && aWide[1] >= 0xDC00 &&
        aWide[1] <= 0xDFFF) {
        *pCodePoint = 0x10000u + ((static_cast<uint32_t>(aWide[0]) - 0xD800u) << 10) +
                      (static_cast<uint32_t>(aWide[1]) - 0xDC00u);
        return true;
    }
    return false;
}

bool HasFourByteGB18030() {
    return IsValidCodePage(54936) != FALSE;
}

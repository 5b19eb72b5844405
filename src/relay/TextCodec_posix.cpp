/*
 * Decodes one GB18030 character by converting it to UTF-32 with iconv. Each thread keeps its own
 * converter, because a descriptor carries conversion state and must not be used by two threads at
 * once. If it could not be opened, every decode on that thread returns false.
 */
#include "relay/TextCodec.h"

#include <iconv.h>

namespace {

// One converter per thread, opened on first use: opening one loads the
// conversion module, which is far dearer than a conversion.
class CGB18030Decoder {
public:
    // Naming the byte order keeps iconv from writing a byte order mark ahead of the character.
    CGB18030Decoder() : m_cd(iconv_open("UTF-32LE", "GB18030")) {}
    ~CGB18030Decoder() {
        if (m_cd != reinterpret_cast<iconv_t>(-1)) {
            iconv_close(m_cd);
        }
    }
    CGB18030Decoder(const CGB18030Decoder&) = delete;
    CGB18030Decoder& operator=(const CGB18030Decoder&) = delete;

    bool Decode(const unsigned char* p, size_t nLen, uint32_t* pCodePoint) {
        if (m_cd == reinterpret_cast<iconv_t>(-1)) {
            return false;
        }
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
        char* pIn = const_cast<char*>(reinterpret_cast<const char*>(p));
        size_t nIn = nLen;
        unsigned char aOut[8];
        char* pOut = reinterpret_cast<char*>(aOut);
        size_t nOut = sizeof aOut;
        // Exactly one character must come out and no input remain: the two bytes "AB" give 8 bytes
        // and are refused. B0 A1 gives 4A 55 00 00, put together as 0x554A.
        if (iconv(m_cd, &pIn, &nIn, &pOut, &nOut) == static_cast<size_t>(-1) || nIn != 0 ||
            sizeof aOut - nOut != 4) {
            return false;
        }
        *pCodePoint = static_cast<uint32_t>(aOut[0]) | static_cast<uint32_t>(aOut[1]) << 8 |
                      static_cast<uint32_t>(aOut[2]) << 16 | static_cast<uint32_t>(aOut[3]) << 24;
        return true;
    }

private:
    iconv_t m_cd;
};

}  // namespace

bool DecodeGB18030Char(const unsigned char* p, size_t nLen, uint32_t* pCodePoint) {
    thread_local CGB18030Decoder decoder;
    return decoder.Decode(p, nLen, pCodePoint);
}

bool HasFourByteGB18030() {
    return true;
}

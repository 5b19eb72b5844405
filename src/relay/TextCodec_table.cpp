// GB18030 decoding from a table that the build reads off the build host's
// converter (cmake/gen_gb18030_table.py): the relay needs no conversion
// modules where it runs, so a static build on a router decodes a client's
// label as a desktop does.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "relay/TextCodec.h"

namespace {

struct CTwoByteBeyondBmp {
    uint32_t nIndex;
    uint32_t nCodePoint;
};

struct CFourByteRun {
    uint32_t nIndex;
    uint32_t nCodePoint;  // of the run's first sequence; 0 for a gap
};

#include "GB18030Table.inc"

constexpr uint32_t TRAILS_PER_LEAD = 190;

bool DecodeTwoByte(unsigned char b1, unsigned char b2, uint32_t* pCodePoint) {
    if (b1 < 0x81 || b1 > 0xFE || b2 < 0x40 || b2 > 0xFE || b2 == 0x7F) {
        return false;
    }
    const uint32_t nIndex = (b1 - 0x81u) * TRAILS_PER_LEAD + (b2 < 0x7F ? b2 - 0x40u : b2 - 0x41u);
    if (kTwoByte[nIndex] != 0) {
        *pCodePoint = kTwoByte[nIndex];
        return true;
    }
    for (const CTwoByteBeyondBmp& entry : kTwoByteBeyondBmp) {
        if (entry.nIndex == nIndex && entry.nCodePoint != 0) {
            *pCodePoint = entry.nCodePoint;
            return true;
        }
    }
    return false;
}

bool DecodeFourByte(const unsigned char* p, uint32_t* pCodePoint) {
    if (p[1] < 0x30 || p[1] > 0x39 || p[2] < 0x81 || p[2] > 0xFE || p[3] < 0x30 || p[3] > 0x39) {
        return false;
    }
    const uint32_t nLow = ((p[1] - 0x30u) * 126u + (p[2] - 0x81u)) * 10u + (p[3] - 0x30u);
    if (p[0] >= 0x81 && p[0] <= 0x8F) {
        const uint32_t nIndex = (p[0] - 0x81u) * 12600u + nLow;
        // The last run that starts at or before nIndex; the first starts at 0.
        const CFourByteRun* pRun =
            std::upper_bound(std::begin(kFourByteRuns), std::end(kFourByteRuns), nIndex,
                             [](uint32_t n, const CFourByteRun& run) { return n < run.nIndex; }) -
            1;
        if (nIndex >= kBmpFourByteCount || pRun->nCodePoint == 0) {
            return false;
        }
        *pCodePoint = pRun->nCodePoint + (nIndex - pRun->nIndex);
        return true;
    }
    if (p[0] >= 0x90 && p[0] <= 0xFE) {
        const uint32_t nCodePoint = 0x10000u + (p[0] - 0x90u) * 12600u + nLow;
        if (nCodePoint > 0x10FFFF) {
            return false;
        }
        *pCodePoint = nCodePoint;
        return true;
    }
    return false;
}

}  // namespace

bool DecodeGB18030Char(const unsigned char* p, size_t nLen, uint32_t* pCodePoint) {
    switch (nLen) {
        case 1:
            if (p[0] >= 0x80) {
                return false;
            }
            *pCodePoint = p[0];
            return true;
        case 2:
            return DecodeTwoByte(p[0], p[1], pCodePoint);
        case 4:
            return DecodeFourByte(p, pCodePoint);
        default:
            return false;
    }
}

bool HasFourByteGB18030() {
    return true;
}

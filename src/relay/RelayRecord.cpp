/*
 * Copies a datagram into the fixed-size record and measures the label inside it.
 */
#include "relay/RelayRecord.h"

#include <algorithm>
#include <cstring>

void CRelayRecord::Assign(const void* pData, size_t nLen) {
    const size_t nCopy = std::min(nLen, Size());
    // Skipped for zero bytes, since memcpy must not be given the null pointer that Assign(nullptr,
    // 0) allows.
    if (nCopy > 0) {
        std::memcpy(m_aBytes, pData, nCopy);
    }
    std::memset(m_aBytes + nCopy, 0, Size() - nCopy);
}

std::string_view CRelayRecord::Label() const {
    const char* pBegin = reinterpret_cast<const char*>(m_aBytes) + RELAY_LABEL_OFFSET;
    const size_t nMax = Size() - RELAY_LABEL_OFFSET;
    const void* pZero = std::memchr(pBegin, 0, nMax);
    const size_t nLen =
        pZero ? static_cast<size_t>(static_cast<const char*>(pZero) - pBegin) : nMax;
    // Points into m_aBytes, so a later Assign changes what it shows.
    return std::string_view(pBegin, nLen);
}

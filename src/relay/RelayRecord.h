// CRelayRecord is the 122-byte record that the relay passes on in both
// directions: a 100-byte body it never looks at, then a 22-byte client label
// that ends at its first zero byte or at the end of the record.
//
// A record is formed from the first bytes of a received datagram. A shorter
// datagram leaves the tail zero; a longer one contributes only its first
// RELAY_RECORD_SIZE bytes. Nothing past the end of the record is ever read,
// not even while looking for the label's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "relay/RelayConstants.h"

class CRelayRecord {
public:
    CRelayRecord() = default;

    // Copies min(nLen, RELAY_RECORD_SIZE) bytes of pData; zero-fills the rest.
    // REQUIRES: pData points to at least nLen bytes (or nLen == 0).
    void Assign(const void* pData, size_t nLen);

    const uint8_t* Data() const { return m_aBytes; }
    static constexpr size_t Size() { return RELAY_RECORD_SIZE; }

    // The label bytes: from RELAY_LABEL_OFFSET up to the first zero byte, or
    // to the end of the record when it holds none.
    std::string_view Label() const;

private:
    uint8_t m_aBytes[RELAY_RECORD_SIZE] = {};
};

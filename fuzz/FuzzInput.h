// Reads typed values off a fuzzer's input, front to back; past the end,
// everything reads as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CFuzzInput {
public:
    CFuzzInput(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}

    bool Empty() const { return m_nPos >= m_n; }

    uint8_t Byte() { return m_nPos < m_n ? m_p[m_nPos++] : 0; }

    uint32_t Word(int nBytes) {
        uint32_t n = 0;
        for (int i = 0; i < nBytes; ++i) {
            n = (n << 8) | Byte();
        }
        return n;
    }

    std::string Bytes(size_t nMax) {
        const size_t nTake = std::min(nMax, m_n - std::min(m_n, m_nPos));
        std::string s(reinterpret_cast<const char*>(m_p + m_nPos), nTake);
        m_nPos += nTake;
        return s;
    }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_nPos = 0;
};

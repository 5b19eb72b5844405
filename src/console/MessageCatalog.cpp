#include "console/MessageCatalog.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr uint32_t kMagic = 0x950412de;
constexpr uint32_t kMagicSwapped = 0xde120495;
constexpr size_t kHeaderSize = 28;

}  // namespace

CMessageCatalog::CMessageCatalog(const void* pData, size_t nSize)
    : m_pData(static_cast<const unsigned char*>(pData)), m_nSize(nSize) {
    if (m_pData == nullptr || m_nSize < kHeaderSize) {
        return;
    }
    const uint32_t nMagic = Word(0);
    if (nMagic != kMagic && nMagic != kMagicSwapped) {
        return;
    }
    m_bSwapped = nMagic == kMagicSwapped;
    if (Word(4) >> 16 != 0) {  // a major revision this reader does not know
        return;
    }
    m_nCount = Word(8);
    m_nOriginals = Word(12);
    m_nTranslations = Word(16);
    // Each table holds a length and an offset for every string.
    for (const uint32_t nTable : {m_nOriginals, m_nTranslations}) {
        if (nTable > m_nSize || (m_nSize - nTable) / 8 < m_nCount) {
            return;
        }
    }
    // Every string ends inside the data, and the originals are in the order
    // that the binary search relies on.
    const char* pszPrevious = nullptr;
    for (uint32_t i = 0; i < m_nCount; ++i) {
        const char* pszOriginal = StringAt(m_nOriginals, i);
        if (pszOriginal == nullptr || StringAt(m_nTranslations, i) == nullptr) {
            return;
        }
        if (pszPrevious != nullptr && std::strcmp(pszPrevious, pszOriginal) >= 0) {
            return;
        }
        pszPrevious = pszOriginal;
    }
    m_bValid = true;
}

uint32_t CMessageCatalog::Word(size_t nOffset) const {
    const unsigned char* p = m_pData + nOffset;
    if (m_bSwapped) {
        return uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24;
    }
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

const char* CMessageCatalog::StringAt(uint32_t nTable, uint32_t nIndex) const {
    const size_t nEntry = size_t{nTable} + size_t{nIndex} * 8;
    const uint32_t nLength = Word(nEntry);
    const uint32_t nOffset = Word(nEntry + 4);
    if (nOffset > m_nSize || m_nSize - nOffset <= nLength || m_pData[nOffset + nLength] != '\0') {
        return nullptr;
    }
    return reinterpret_cast<const char*>(m_pData + nOffset);
}

const char* CMessageCatalog::Find(const char* pszOriginal) const {
    // The empty original is the catalogue's own header, never a text.
    if (!m_bValid || pszOriginal[0] == '\0') {
        return nullptr;
    }
    uint32_t nLow = 0;
    uint32_t nHigh = m_nCount;
    while (nLow < nHigh) {
        const uint32_t nMiddle = nLow + (nHigh - nLow) / 2;
        const int nOrder = std::strcmp(pszOriginal, StringAt(m_nOriginals, nMiddle));
        if (nOrder == 0) {
            const char* pszText = StringAt(m_nTranslations, nMiddle);
            return pszText[0] == '\0' ? nullptr : pszText;
        }
        if (nOrder < 0) {
            nHigh = nMiddle;
        } else {
            nLow = nMiddle + 1;
        }
    }
    return nullptr;
}

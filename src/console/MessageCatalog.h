// A compiled message catalogue (a GNU .mo file, as msgfmt writes it from
// po/zh_CN.po) read from memory: the lookup behind CommandLineText where
// the system has no gettext to do it (Windows, where the catalogue is a
// resource of the program; a static lanvoyd could read the installed file
// the same way). Only what msgfmt writes for a catalogue without plural
// forms is taken: the header's magic in either byte order, the table of
// originals sorted by byte value, each string ending in a NUL. A catalogue
// that breaks any of these (cut short, an offset past its end, an entry
// out of order) holds nothing, so that a damaged catalogue gives the
// English texts instead of reading out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>

class CMessageCatalog {
public:
    // pData must outlive the catalogue; it is not copied.
    CMessageCatalog(const void* pData, size_t nSize);

    // Whether the data is a catalogue that can be read.
    bool IsValid() const { return m_bValid; }
    // The translation of pszOriginal, or nullptr where the catalogue has
    // none (or an empty one).
    const char* Find(const char* pszOriginal) const;

private:
    uint32_t Word(size_t nOffset) const;
    // String nIndex of the table at nTable: its start, or nullptr where it
    // does not end inside the data.
    const char* StringAt(uint32_t nTable, uint32_t nIndex) const;

    const unsigned char* m_pData = nullptr;
    size_t m_nSize = 0;
    bool m_bSwapped = false;
    bool m_bValid = false;
    uint32_t m_nCount = 0;
    uint32_t m_nOriginals = 0;
    uint32_t m_nTranslations = 0;
};

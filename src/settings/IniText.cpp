/*
 * Finds one key in INI text and either returns its value or builds a new text around it. Reader
 * and writer share the same path: the text is cut into lines held as byte offsets, one pass over
 * them notes where the section, its last key line and the key stand, and the caller acts on those
 * positions. The text is never normalised on the way, so the writer can copy the spans before and
 * after its change straight from the input.
 */
#include "settings/IniText.h"

#include <vector>

namespace {

// Offsets into the text. nEnd equals nNext only for a last line without an ending, and IniSetValue
// relies on that to tell when it must add one.
struct CLine {
    size_t nBegin;  // first byte of the line
    size_t nEnd;    // one past its last byte, before the line ending
    size_t nNext;   // first byte of the following line
};

std::vector<CLine> SplitLines(std::string_view text) {
    std::vector<CLine> vLines;
    size_t nPos = 0;
    // A UTF-8 byte order mark is no part of the first line's name.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        nPos = 3;
    }
    // A final line break opens no further line: "A=1\n" gives the single line {0, 3, 4}, and empty
    // text gives none.
    while (nPos < text.size()) {
        size_t nEol = text.find_first_of("\r\n", nPos);
        if (nEol == std::string_view::npos) {
            vLines.push_back({nPos, text.size(), text.size()});
            break;
        }
        size_t nNext = nEol + 1;
        // CR LF is one ending. Counted as two, it would yield an empty line between the bytes, and
        // an insertion at nNext could split the pair.
        if (text[nEol] == '\r' && nNext < text.size() && text[nNext] == '\n') {
            ++nNext;
        }
        vLines.push_back({nPos, nEol, nNext});
        nPos = nNext;
    }
    return vLines;
}

// Plain comparisons hold in every locale and for bytes above 0x7F, where isspace would be
// undefined for a negative char.
bool IsSpace(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\v' || ch == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Folds A to Z only; other bytes, those of UTF-8 names included, must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char ca = a[i], cb = b[i];
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<char>(cb - 'A' + 'a');
        if (ca != cb) {
            return false;
        }
    }
    return true;
}

// The section name when the line is a section header.
bool SectionHeader(std::string_view line, std::string_view* pName) {
    line = Trim(line);
    if (line.empty() || line.front() != '[') {
        return false;
    }
    // The first ']' ends the name and what follows it is ignored, so "[Config] x" names Config.
    // Without one the line is no header and Find goes on to try it as a key line.
    const size_t nClose = line.find(']');
    if (nClose == std::string_view::npos) {
        return false;
    }
    *pName = Trim(line.substr(1, nClose - 1));
    return true;
}

// The key name and the value when the line is a key line.
bool KeyLine(std::string_view line, std::string_view* pKey, std::string_view* pValue) {
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') {
        return false;
    }
    // The first '=' divides, so "a=b=c" is key a with value "b=c". A ';' counts as a comment only
    // at the start of the line; later on it is part of the value.
    const size_t nEq = trimmed.find('=');
    if (nEq == std::string_view::npos) {
        return false;
    }
    *pKey = Trim(trimmed.substr(0, nEq));
    *pValue = Trim(trimmed.substr(nEq + 1));
    // For a line such as "=x" both outputs are already written, so only the return value tells
    // whether they count.
    return !pKey->empty();
}

// The line numbers are indexes into the vector given to Find and mean something only when the
// matching flag is set. The value is a view into the searched text.
struct CFound {
    bool bSection = false;
    size_t nSectionLine = 0;
    size_t nLastKeyLine = 0;  // last key line of the section (or its header)
    bool bKey = false;
    size_t nKeyLine = 0;
    std::string_view value;
};

CFound Find(std::string_view text, const std::vector<CLine>& vLines, std::string_view section,
            std::string_view key) {
    CFound found;
    bool bInside = false;
    for (size_t i = 0; i < vLines.size(); ++i) {
        const std::string_view line =
            text.substr(vLines[i].nBegin, vLines[i].nEnd - vLines[i].nBegin);
        std::string_view name;
        if (SectionHeader(line, &name)) {
            if (bInside) {
                break;  // the first section of that name is the one that counts
            }
            if (EqualsNoCase(name, section)) {
                bInside = true;
                found.bSection = true;
                found.nSectionLine = i;
                found.nLastKeyLine = i;
            }
            continue;
        }
        std::string_view lineKey, lineValue;
        if (bInside && KeyLine(line, &lineKey, &lineValue)) {
            // Moves on past a match too, but not for comments or blank lines. A new key therefore
            // goes in before a trailing comment that may belong to the next section.
            found.nLastKeyLine = i;
            if (!found.bKey && EqualsNoCase(lineKey, key)) {
                found.bKey = true;
                found.nKeyLine = i;
                found.value = lineValue;
            }
        }
    }
    return found;
}

// The first ending found decides for the whole text, so in a text of mixed endings new lines
// follow the first one.
std::string_view LineEnding(std::string_view text, std::string_view strDefault) {
    const size_t nEol = text.find_first_of("\r\n");
    if (nEol == std::string_view::npos) {
        return strDefault;
    }
    if (text[nEol] == '\r') {
        return nEol + 1 < text.size() && text[nEol + 1] == '\n' ? "\r\n" : "\r";
    }
    return "\n";
}

}  // namespace

std::string IniGetValue(std::string_view text, std::string_view section, std::string_view key,
                        bool* pFound) {
    const std::vector<CLine> vLines = SplitLines(text);
    const CFound found = Find(text, vLines, section, key);
    if (pFound != nullptr) {
        *pFound = found.bKey;
    }
    if (!found.bKey) {
        return std::string();
    }
    std::string_view value = found.value;
    // The size check keeps a lone quote from counting as both opening and closing. Only one pair
    // goes, and blanks inside it survive because trimming came earlier.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

std::string IniSetValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value, std::string_view strNewline) {
    const std::vector<CLine> vLines = SplitLines(text);
    const CFound found = Find(text, vLines, section, key);
    const std::string_view eol = LineEnding(text, strNewline);
    std::string strKeyLine(key);
    strKeyLine += '=';
    strKeyLine += value;

    std::string strOut;
    // The 8 covers the two brackets and three line endings of two bytes, the most that a new
    // section adds.
    strOut.reserve(text.size() + strKeyLine.size() + section.size() + 8);
    if (found.bKey) {
        // Keep the line's own indentation and ending; replace what lies between.
        const CLine& line = vLines[found.nKeyLine];
        size_t nIndent = line.nBegin;
        while (nIndent < line.nEnd && IsSpace(text[nIndent])) {
            ++nIndent;
        }
        // Copies from byte 0, not from the line's start, so the earlier lines and a byte order
        // mark come along. Blanks around '=' and after the old value are not kept.
        strOut.append(text.substr(0, nIndent));
        strOut.append(strKeyLine);
        strOut.append(text.substr(line.nEnd));
        return strOut;
    }
    if (found.bSection) {
        const CLine& after = vLines[found.nLastKeyLine];
        strOut.append(text.substr(0, after.nNext));
        if (after.nNext == after.nEnd) {
            strOut.append(eol);  // the last line had no ending of its own
        }
        strOut.append(strKeyLine);
        strOut.append(eol);
        strOut.append(text.substr(after.nNext));
        return strOut;
    }
    strOut.append(text);
    if (!text.empty() && text.back() != '\n' && text.back() != '\r') {
        strOut.append(eol);
    }
    strOut += '[';
    strOut.append(section);
    strOut += ']';
    strOut.append(eol);
    strOut.append(strKeyLine);
    strOut.append(eol);
    return strOut;
}

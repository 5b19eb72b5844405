// The settings reader and writer on arbitrary file contents: reading never
// fails, a value written is the value read back, other keys read the same,
// and writing changes only what it must, byte for byte. With the key present,
// only its own line changes: the line that held the old value (the value read
// before) keeps its indentation and ending and holds the new key line. With
// the section present and the key missing, one key line comes in after the
// section's last key line (or its header), which gains an ending first when
// it had none. With neither, a new section is added at the end. New lines
// end with the text's first line ending, or "\n" in a text without any.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "settings/IniText.h"

namespace {

constexpr char NEW_VALUE[] = "198.19.0.10";
constexpr char NEW_KEY_LINE[] = "SiteServerIP=198.19.0.10";

void Check(bool bOk) {
    if (!bOk) {
        std::abort();
    }
}

// The text's lines, each with its ending ("\r\n", "\r" or "\n"; none for a
// last line without one).
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> v;
    size_t nPos = 0;
    while (nPos < text.size()) {
        size_t nEnd = text.find_first_of("\r\n", nPos);
        if (nEnd == std::string_view::npos) {
            nEnd = text.size();
        } else if (text[nEnd] == '\r' && nEnd + 1 < text.size() && text[nEnd + 1] == '\n') {
            nEnd += 2;
        } else {
            nEnd += 1;
        }
        v.push_back(text.substr(nPos, nEnd - nPos));
        nPos = nEnd;
    }
    return v;
}

std::string_view Ending(std::string_view line) {
    size_t n = line.size();
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) {
        --n;
    }
    return line.substr(n);
}

std::string_view Indent(std::string_view line) {
    size_t n = 0;
    while (n < line.size() &&
           (line[n] == ' ' || line[n] == '\t' || line[n] == '\v' || line[n] == '\f')) {
        ++n;
    }
    return line.substr(0, n);
}

std::string_view Trim(std::string_view s) {
    s.remove_prefix(Indent(s).size());
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\v' ||
                          s.back() == '\f' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

bool IsConfigHeader(std::string_view line) {
    line = Trim(line);
    const size_t nClose = line.find(']');
    if (line.empty() || line.front() != '[' || nClose == std::string_view::npos) {
        return false;
    }
    const std::string_view name = Trim(line.substr(1, nClose - 1));
    static constexpr char CONFIG[] = "config";
    if (name.size() != 6) {
        return false;
    }
    for (size_t i = 0; i < 6; ++i) {
        if ((name[i] >= 'A' && name[i] <= 'Z' ? name[i] + 32 : name[i]) != CONFIG[i]) {
            return false;
        }
    }
    return true;
}

bool IsHeader(std::string_view line) {
    line = Trim(line);
    return !line.empty() && line.front() == '[' && line.find(']') != std::string_view::npos;
}

bool IsKeyLine(std::string_view line) {
    line = Trim(line);
    const size_t nEq = line.find('=');
    return !line.empty() && line.front() != ';' && line.front() != '#' &&
           nEq != std::string_view::npos && !Trim(line.substr(0, nEq)).empty();
}

// Where a new key line goes: after the last key line of the first section
// "[Config]" (in any case, with white space around the line and the name),
// or after its header when it has none. *pLast is that line. False when there
// is no such section. A UTF-8 byte order mark before the first line is no
// part of it.
bool InsertionPoint(const std::vector<std::string_view>& vLines, size_t* pAt,
                    std::string_view* pLast) {
    size_t nPos = 0;
    bool bInside = false;
    for (size_t i = 0; i < vLines.size(); ++i) {
        std::string_view line = vLines[i];
        nPos += line.size();
        if (i == 0 && line.substr(0, 3) == "\xEF\xBB\xBF") {
            line.remove_prefix(3);
        }
        if (IsHeader(line)) {
            if (bInside) {
                break;
            }
            bInside = IsConfigHeader(line);
        }
        if (bInside && (IsConfigHeader(line) || IsKeyLine(line))) {
            *pAt = nPos;
            *pLast = line;
        }
    }
    return *pAt != std::string::npos;
}

std::string_view FirstEnding(std::string_view text) {
    for (std::string_view line : Lines(text)) {
        if (!Ending(line).empty()) {
            return Ending(line);
        }
    }
    return "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string strText(reinterpret_cast<const char*>(pData), nSize);
    bool bFound = false;
    const std::string strOld = IniGetValue(strText, "Config", "SiteServerIP", &bFound);
    const std::string strNew = IniSetValue(strText, "Config", "SiteServerIP", NEW_VALUE, "\n");
    Check(IniGetValue(strNew, "Config", "SiteServerIP") == NEW_VALUE);
    // Other keys read the same before and after.
    Check(IniGetValue(strNew, "Config", "Other") == IniGetValue(strText, "Config", "Other") &&
          IniGetValue(strNew, "Display", "Font") == IniGetValue(strText, "Display", "Font"));

    const std::string_view eol = FirstEnding(strText);
    if (bFound) {
        // Only the key's own line changes, from its first differing byte on:
        // after its indentation it holds the key line, and it is the line
        // that held the old value. Nothing changes when it already read so.
        if (strNew == strText) {
            Check(strOld == NEW_VALUE);
            return 0;
        }
        size_t nSame = 0;
        while (nSame < strText.size() && nSame < strNew.size() && strText[nSame] == strNew[nSame]) {
            ++nSame;
        }
        const size_t nBreak =
            nSame == 0 ? std::string::npos : strText.find_last_of("\r\n", nSame - 1);
        const size_t nBegin = nBreak == std::string::npos ? 0 : nBreak + 1;
        const size_t nEnd = std::min(strText.find_first_of("\r\n", nSame), strText.size());
        const std::string_view line = std::string_view(strText).substr(nBegin, nEnd - nBegin);
        Check(strNew == strText.substr(0, nBegin) + std::string(Indent(line)) + NEW_KEY_LINE +
                            strText.substr(nEnd));
        Check(IniGetValue("[Config]\n" + std::string(line), "Config", "SiteServerIP") == strOld);
        return 0;
    }
    size_t nAt = std::string::npos;
    std::string_view last;
    if (!InsertionPoint(Lines(strText), &nAt, &last)) {
        // A new section at the end, after an ending for a last line without.
        std::string strAdded;
        if (!strText.empty() && strText.back() != '\n' && strText.back() != '\r') {
            strAdded += eol;
        }
        strAdded += "[Config]" + std::string(eol) + NEW_KEY_LINE + std::string(eol);
        Check(strNew == strText + strAdded);
    } else {
        // One key line comes in after the section's last key line, which
        // gains an ending first when it had none.
        std::string strIn = NEW_KEY_LINE + std::string(eol);
        if (Ending(last).empty()) {
            strIn = std::string(eol) + strIn;
        }
        Check(strNew == strText.substr(0, nAt) + strIn + strText.substr(nAt));
    }
    return 0;
}

/*
 * Splits paths at separators without mistaking the second byte of a double-byte character for one.
 * Each walk goes from the front and steps over a whole character at a time, with the lead-byte
 * function from the rules deciding where a character has two bytes.
 */
#include "settings/PathText.h"

#include <cstring>

namespace {

// strchr also finds the terminator of the separator list, so a zero byte has to be ruled out
// first.
bool IsSeparator(char ch, const CPathRules& rules) {
    return ch != '\0' && std::strchr(rules.pszSeparators, ch) != nullptr;
}

}  // namespace

bool NoLeadBytes(unsigned char) {
    return false;
}

bool IsCodePage936LeadByte(unsigned char b) {
    return b >= 0x81 && b <= 0xFE;
}

// A backward search could not tell a trail byte from a character of its own. In a 81 2E b 2E the
// byte 81 skips the first 2E, so index 4 is returned. A lead byte at the very end stands alone.
size_t FindLastOf(std::string_view path, std::string_view chars, LeadByteFn fnIsLead) {
    size_t nFound = std::string_view::npos;
    for (size_t i = 0; i < path.size(); ++i) {
        if (chars.find(path[i]) != std::string_view::npos) {
            nFound = i;
        } else if (fnIsLead(static_cast<unsigned char>(path[i])) && i + 1 < path.size()) {
            ++i;  // the trail byte belongs to this character
        }
    }
    return nFound;
}

std::string DirOf(std::string_view path, const CPathRules& rules) {
    const size_t nSep = FindLastOf(path, rules.pszSeparators, rules.fnIsLead);
    return nSep == std::string_view::npos ? std::string() : std::string(path.substr(0, nSep + 1));
}

std::string_view FileNameOf(std::string_view path, const CPathRules& rules) {
    const size_t nSep = FindLastOf(path, rules.pszSeparators, rules.fnIsLead);
    return nSep == std::string_view::npos ? path : path.substr(nSep + 1);
}

// Lists each directory on the way down, shortest first and without a trailing separator: "/opt/x/"
// gives "/opt" and "/opt/x". Leading and doubled separators add no entry.
std::vector<std::string> DirectoryPrefixes(std::string_view strDir, const CPathRules& rules) {
    std::vector<std::string> vPrefixes;
    bool bInComponent = false;
    // Runs one step past the end so that a last component without a separator after it is still
    // added.
    for (size_t i = 0; i <= strDir.size(); ++i) {
        if (i == strDir.size() || IsSeparator(strDir[i], rules)) {
            if (bInComponent) {
                vPrefixes.emplace_back(strDir.substr(0, i));
            }
            bInComponent = false;
            continue;
        }
        bInComponent = true;
        if (rules.fnIsLead(static_cast<unsigned char>(strDir[i])) && i + 1 < strDir.size()) {
            ++i;  // the trail byte belongs to this character
        }
    }
    return vPrefixes;
}

/*
 * AnswerInfoOption lets InfoOptionText build the text and only then writes it to standard output,
 * so matching and wording stay free of I/O.
 */
#include "console/InfoOptions.h"

#include <cstdio>
#include <cstring>

bool InfoOptionText(const char* pszArg, const CProgramInfo& info, std::string* pText) {
    if (std::strcmp(pszArg, "--help") == 0) {
        *pText = info.pszHelp;
        return true;
    }
    if (std::strcmp(pszArg, "--version") == 0) {
        *pText = std::string(info.pszName) + " " + info.pszVersion + "\n";
        return true;
    }
    return false;
}

bool AnswerInfoOption(const char* pszArg, const CProgramInfo& info) {
    std::string strText;
    if (!InfoOptionText(pszArg, info, &strText)) {
        return false;
    }
    // Adds no newline: both texts already end in one.
    std::fwrite(strText.data(), 1, strText.size(), stdout);
    return true;
}

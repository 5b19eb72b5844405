// The metrics page on arbitrary label texts and counts: the page is valid
// UTF-8 and parses as the text format, line by line (a "# HELP" and a
// "# TYPE" line per family, each family once, its samples after them with
// its name), every label value between its quotes holds only the three
// escapes; and a label value that was valid UTF-8 reads back exactly.
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "console/MetricsText.h"
#include "relay/LabelText.h"

namespace {

void Check(bool bOk) {
    if (!bOk) {
        std::abort();
    }
}

bool IsNameChar(char ch) {
    return (ch >= 'a' && ch <= 'z') || ch == '_';
}

// A label value's text up to its closing quote, unescaped; *pPos ends past
// the quote. Aborts on a raw line feed, a lone backslash or an unknown escape.
std::string ReadQuoted(const std::string& s, size_t* pPos) {
    std::string strOut;
    size_t i = *pPos;
    for (;;) {
        Check(i < s.size());
        const char ch = s[i++];
        Check(ch != '\n');
        if (ch == '"') {
            break;
        }
        if (ch != '\\') {
            strOut.push_back(ch);
            continue;
        }
        Check(i < s.size());
        const char esc = s[i++];
        Check(esc == '\\' || esc == '"' || esc == 'n');
        strOut.push_back(esc == 'n' ? '\n' : esc);
    }
    *pPos = i;
    return strOut;
}

// One sample line: name, labels, a value; the label values go to *pValues.
std::string ParseSample(const std::string& strLine, std::set<std::string>* pValues) {
    size_t i = 0;
    while (i < strLine.size() && IsNameChar(strLine[i])) {
        ++i;
    }
    const std::string strName = strLine.substr(0, i);
    Check(!strName.empty());
    if (i < strLine.size() && strLine[i] == '{') {
        ++i;
        for (;;) {
            const size_t nStart = i;
            while (i < strLine.size() && IsNameChar(strLine[i])) {
                ++i;
            }
            Check(i > nStart && i + 1 < strLine.size() && strLine[i] == '=' &&
                  strLine[i + 1] == '"');
            i += 2;
            pValues->insert(ReadQuoted(strLine, &i));
            Check(i < strLine.size());
            if (strLine[i] == '}') {
                ++i;
                break;
            }
            Check(strLine[i] == ',');
            ++i;
        }
    }
    Check(i < strLine.size() && strLine[i] == ' ');
    const std::string strValue = strLine.substr(i + 1);
    Check(!strValue.empty() && strValue.find_first_not_of("0123456789.") == std::string::npos);
    return strName;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    CFuzzInput in(pData, nSize);
    CRelayStats stats;
    stats.nRequestsRelayed = in.Word(4);
    stats.nAnswersRelayed = in.Word(2);
    stats.aDropped[0][0] = in.Word(1);
    stats.nLastRequestRelayedMs = in.Word(4);
    const size_t nServer = in.Byte() % 64;
    stats.strServerText = in.Bytes(nServer);
    stats.strServerAddress = in.Bytes(in.Byte() % 32);
    const int nInterfaces = in.Byte() % 4;
    for (int i = 0; i < nInterfaces; ++i) {
        const size_t nName = in.Byte() % 24;
        stats.vAnswerCopies.emplace_back(in.Bytes(nName), in.Word(2));
    }
    const std::string strVersion = in.Bytes(32);
    const std::string strPage = RenderMetricsText(stats, strVersion.c_str());

    Check(IsValidUtf8(strPage));
    Check(!strPage.empty() && strPage.back() == '\n');
    std::set<std::string> setFamilies;
    std::set<std::string> setValues;
    std::string strFamily;
    size_t nPos = 0;
    while (nPos < strPage.size()) {
        const size_t nEnd = strPage.find('\n', nPos);
        const std::string strLine = strPage.substr(nPos, nEnd - nPos);
        nPos = nEnd + 1;
        if (strLine.rfind("# HELP ", 0) == 0) {
            const std::string strName = strLine.substr(7, strLine.find(' ', 7) - 7);
            Check(setFamilies.insert(strName).second);
            strFamily = strName;
            continue;
        }
        if (strLine.rfind("# TYPE ", 0) == 0) {
            Check(strLine == "# TYPE " + strFamily + " counter" ||
                  strLine == "# TYPE " + strFamily + " gauge");
            continue;
        }
        Check(ParseSample(strLine, &setValues) == strFamily);
    }
    Check(setFamilies.size() == 14);
    // Valid UTF-8 in, the same text out of the escapes. (The version is a
    // C string: it ends at its first NUL.)
    const std::string strVersionText(strVersion.c_str());
    for (const std::string& str : {stats.strServerText, stats.strServerAddress, strVersionText}) {
        if (IsValidUtf8(str)) {
            Check(setValues.count(str) == 1);
        }
    }
    for (const auto& [strName, nCount] : stats.vAnswerCopies) {
        if (IsValidUtf8(strName)) {
            Check(setValues.count(strName) == 1);
        }
    }
    return 0;
}

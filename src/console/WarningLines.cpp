#include "console/WarningLines.h"

#include "console/ConsoleTexts.h"
#include "console/HeadlessTexts.h"
#include "relay/RelayTexts.h"

namespace {

const char* const kWarningTexts[] = {
    TEXT_SOCKET_INIT_FAILED,
    TEXT_SOCKET_CREATE_FAILED,
    TEXT_BROADCAST_FAILED,
    TEXT_READY_NO_SERVER,
    TEXT_SETTINGS_WRITE_FAILED,
    TEXT_SETTINGS_READ_FAILED,
    TEXT_SETTINGS_NO_ADDRESS,
    TEXT_SETTINGS_INVALID_ADDRESS,
    TEXT_SETTINGS_READ_FAILED_AT_START,
    TEXT_SERVER_IP_CLEARED,
    TEXT_LOG_LINES_DROPPED,
    TEXT_RECEIVE_BUFFER_SMALL,
    TEXT_NAME_UNRESOLVED,
    TEXT_NAME_UNRESOLVED_STALE,
    TEXT_SETTINGS_MISSING,
    TEXT_METRICS_FAILED,
    TEXT_SERVER_SILENT,
};

// The length of the conversion at psz ("%s", "%d", "%llu"), 0 for none.
size_t ConversionLength(const char* psz) {
    if (psz[0] != '%' || psz[1] == '%' || psz[1] == '\0') {
        return 0;
    }
    size_t n = 1;
    while (psz[n] == 'l' || psz[n] == 'h') {
        ++n;
    }
    return psz[n] != '\0' ? n + 1 : 0;
}

// Whether strText is pszFormat with some text in place of each conversion:
// the fixed pieces must appear in order, the first at the start and the last
// at the end.
bool FitsFormat(const char* pszFormat, const std::string& strText) {
    size_t nPos = 0;
    bool bFirst = true;
    std::string strPiece;
    for (const char* p = pszFormat;; ++p) {
        const size_t nConv = *p != '\0' ? ConversionLength(p) : 0;
        if (*p != '\0' && nConv == 0) {
            strPiece.push_back(*p);
            continue;
        }
        if (*p == '\0') {
            // The last piece: at the very end, after what matched so far.
            return strText.size() >= nPos + strPiece.size() &&
                   (bFirst ? strText == strPiece
                           : strText.compare(strText.size() - strPiece.size(), strPiece.size(),
                                             strPiece) == 0);
        }
        if (bFirst) {
            if (strText.compare(0, strPiece.size(), strPiece) != 0) {
                return false;
            }
            nPos = strPiece.size();
            bFirst = false;
        } else {
            const size_t nFound = strText.find(strPiece, nPos);
            if (nFound == std::string::npos) {
                return false;
            }
            nPos = nFound + strPiece.size();
        }
        strPiece.clear();
        p += nConv - 1;
    }
}

}  // namespace

bool IsWarningText(const std::string& strText) {
    for (const char* pszFormat : kWarningTexts) {
        if (FitsFormat(pszFormat, strText)) {
            return true;
        }
    }
    return false;
}

namespace {

// Where the text after the stamp begins, npos for a line without one. The
// stamp is "[...] " and holds no "] " of its own.
size_t TextStart(std::string_view strLine) {
    const size_t nEnd = strLine.find("] ");
    if (strLine.empty() || strLine[0] != '[' || nEnd == std::string_view::npos) {
        return std::string_view::npos;
    }
    return nEnd + 2;
}

}  // namespace

bool IsWarningLine(const std::string& strLine) {
    const size_t nStart = TextStart(strLine);
    return nStart != std::string_view::npos && IsWarningText(strLine.substr(nStart));
}

std::string_view LineText(std::string_view strLine) {
    const size_t nStart = TextStart(strLine);
    return nStart == std::string_view::npos ? strLine : strLine.substr(nStart);
}

#include "console/ControlProtocol.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "relay/LabelText.h"

namespace {

bool IsControlByte(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// Valid UTF-8 without control characters: what a request may hold.
bool IsCleanText(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t i = 0; i < s.size();) {
        const size_t nLen = Utf8SequenceLength(p + i, s.size() - i);
        if (nLen == 0 || (nLen == 1 && IsControlByte(p[i]))) {
            return false;
        }
        i += nLen;
    }
    return true;
}

std::vector<std::string_view> SplitWords(std::string_view s) {
    std::vector<std::string_view> v;
    size_t nStart = 0;
    for (;;) {
        const size_t nSpace = s.find(' ', nStart);
        v.push_back(s.substr(nStart, nSpace == std::string_view::npos ? s.npos : nSpace - nStart));
        if (nSpace == std::string_view::npos) {
            return v;
        }
        nStart = nSpace + 1;
    }
}

// A decimal of one to three digits within 0..nMax.
bool ParseSmallCount(std::string_view s, int nMax, int* pn) {
    if (s.empty() || s.size() > 3) {
        return false;
    }
    int n = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') {
            return false;
        }
        n = n * 10 + (ch - '0');
    }
    if (n > nMax) {
        return false;
    }
    *pn = n;
    return true;
}

CControlRequest Invalid(const char* pszError) {
    CControlRequest request;
    request.pszError = pszError;
    return request;
}

}  // namespace

CControlRequest ParseControlRequest(std::string_view strLine) {
    if (!strLine.empty() && strLine.back() == '\r') {
        strLine.remove_suffix(1);
    }
    if (strLine.empty() || !IsCleanText(strLine)) {
        return Invalid(CONTROL_ERROR_UNKNOWN);
    }
    const std::vector<std::string_view> vWords = SplitWords(strLine);
    for (std::string_view word : vWords) {
        if (word.empty()) {
            return Invalid(vWords.size() > 1 ? CONTROL_ERROR_ARGUMENT : CONTROL_ERROR_UNKNOWN);
        }
    }
    CControlRequest request;
    if (vWords[0] == "status") {
        if (vWords.size() > 2 ||
            (vWords.size() == 2 &&
             !ParseSmallCount(vWords[1], CONTROL_LOG_LINES_MAX, &request.nLines))) {
            return Invalid(CONTROL_ERROR_ARGUMENT);
        }
        request.eKind = EControlRequest::STATUS;
    } else if (vWords[0] == "follow") {
        if (vWords.size() != 1) {
            return Invalid(CONTROL_ERROR_ARGUMENT);
        }
        request.eKind = EControlRequest::FOLLOW;
    } else if (vWords[0] == "set-server") {
        if (vWords.size() != 2) {
            return Invalid(CONTROL_ERROR_ARGUMENT);
        }
        request.eKind = EControlRequest::SET_SERVER;
        request.strAddress = std::string(vWords[1]);
    } else {
        return Invalid(CONTROL_ERROR_UNKNOWN);
    }
    return request;
}

std::string ComposeStatusRequest(int nLines) {
    return "status " + std::to_string(nLines) + "\n";
}

std::string ComposeFollowRequest() {
    return "follow\n";
}

std::string ComposeSetServerRequest(const std::string& strAddress) {
    return "set-server " + strAddress + "\n";
}

std::string LineSafeText(std::string_view strText, size_t nMax) {
    std::string strOut;
    strOut.reserve(std::min(strText.size(), nMax));
    const auto* p = reinterpret_cast<const unsigned char*>(strText.data());
    for (size_t i = 0; i < strText.size();) {
        size_t nLen = Utf8SequenceLength(p + i, strText.size() - i);
        std::string_view piece;
        if (nLen == 0) {
            piece = "\xEF\xBF\xBD";
            nLen = 1;
        } else if (nLen == 1 && IsControlByte(p[i])) {
            piece = " ";
        } else {
            piece = strText.substr(i, nLen);
        }
        if (strOut.size() + piece.size() > nMax) {
            break;
        }
        strOut.append(piece);
        i += nLen;
    }
    return strOut;
}

std::string ComposeControlLine(std::string_view strKey, std::string_view strValue) {
    std::string strLine(strKey);
    if (!strValue.empty()) {
        strLine.push_back(' ');
        // Room for the key, the space and the line feed.
        const size_t nRoom =
            CONTROL_LINE_LIMIT > strLine.size() + 1 ? CONTROL_LINE_LIMIT - strLine.size() - 1 : 0;
        strLine.append(LineSafeText(strValue, nRoom));
    }
    strLine.push_back('\n');
    return strLine;
}

std::string ComposeGreeting(EControlRole eRole) {
    const char* pszRole = eRole == EControlRole::CHANGE ? "change"
                          : eRole == EControlRole::READ ? "read"
                                                        : "denied";
    return std::string(CONTROL_GREETING_WORD) + " " + std::to_string(CONTROL_PROTOCOL_VERSION) +
           " " + pszRole + "\n";
}

std::string ComposeOk() {
    return "ok\n";
}

std::string ComposeError(const char* pszReason, const char* pszText) {
    std::string strValue = pszReason;
    if (pszText != nullptr && *pszText != '\0') {
        strValue.append(" ").append(pszText);
    }
    return ComposeControlLine("error", strValue);
}

bool SplitControlLine(std::string_view strLine, std::string* pKey, std::string* pValue) {
    if (!strLine.empty() && strLine.back() == '\r') {
        strLine.remove_suffix(1);
    }
    if (strLine.empty()) {
        return false;
    }
    const size_t nSpace = strLine.find(' ');
    *pKey = std::string(strLine.substr(0, nSpace));
    *pValue =
        nSpace == std::string_view::npos ? std::string() : std::string(strLine.substr(nSpace + 1));
    return true;
}

bool ParseGreeting(std::string_view strLine, int* pnVersion, EControlRole* pRole) {
    std::string strKey;
    std::string strRest;
    if (!SplitControlLine(strLine, &strKey, &strRest) || strKey != CONTROL_GREETING_WORD) {
        return false;
    }
    const std::vector<std::string_view> vWords = SplitWords(strRest);
    int nVersion = 0;
    // A version of one to three digits; a later version may add words.
    if (vWords.size() < 2 || !ParseSmallCount(vWords[0], 999, &nVersion) || nVersion < 1) {
        return false;
    }
    if (vWords[1] == "change") {
        *pRole = EControlRole::CHANGE;
    } else if (vWords[1] == "read") {
        *pRole = EControlRole::READ;
    } else if (vWords[1] == "denied") {
        *pRole = EControlRole::DENIED;
    } else {
        return false;
    }
    *pnVersion = nVersion;
    return true;
}

std::vector<std::string> MetricsSampleLines(std::string_view strPage) {
    std::vector<std::string> v;
    size_t nStart = 0;
    while (nStart < strPage.size()) {
        size_t nEnd = strPage.find('\n', nStart);
        if (nEnd == std::string_view::npos) {
            nEnd = strPage.size();
        }
        const std::string_view line = strPage.substr(nStart, nEnd - nStart);
        if (!line.empty() && line[0] != '#') {
            v.emplace_back(line);
        }
        nStart = nEnd + 1;
    }
    return v;
}

std::string ComposeStatusReply(const CControlStatus& status) {
    std::string strOut;
    strOut += ComposeControlLine(CONTROL_KEY_SERVER_TEXT, status.strServerText);
    strOut += ComposeControlLine(CONTROL_KEY_SERVER_ADDRESS, status.strServerAddress);
    strOut += ComposeControlLine(CONTROL_KEY_SETTINGS, status.strSettings);
    char aUptime[24];
    std::snprintf(aUptime, sizeof aUptime, "%" PRIu64, status.nUptimeSeconds);
    strOut += ComposeControlLine(CONTROL_KEY_UPTIME, aUptime);
    strOut += ComposeControlLine(CONTROL_KEY_STATUS_TEXT, status.strStatusText);
    for (const std::string& strCount : status.vCounts) {
        strOut += ComposeControlLine(CONTROL_KEY_COUNT, strCount);
    }
    for (const std::string& strLine : status.vLog) {
        strOut += ComposeControlLine(CONTROL_KEY_LOG, strLine);
    }
    strOut += ComposeOk();
    return strOut;
}

bool CControlReplyReader::Take(std::string_view strLine) {
    std::string strKey;
    std::string strValue;
    if (!SplitControlLine(strLine, &strKey, &strValue)) {
        return false;
    }
    if (strKey == "ok") {
        m_bOk = true;
        return true;
    }
    if (strKey == "error") {
        m_bOk = false;
        m_strError = strValue;
        return true;
    }
    if (strKey == CONTROL_KEY_SERVER_TEXT) {
        m_status.strServerText = strValue;
    } else if (strKey == CONTROL_KEY_SERVER_ADDRESS) {
        m_status.strServerAddress = strValue;
    } else if (strKey == CONTROL_KEY_SETTINGS) {
        m_status.strSettings = strValue;
    } else if (strKey == CONTROL_KEY_UPTIME) {
        m_status.nUptimeSeconds = std::strtoull(strValue.c_str(), nullptr, 10);
    } else if (strKey == CONTROL_KEY_STATUS_TEXT) {
        m_status.strStatusText = strValue;
    } else if (strKey == CONTROL_KEY_COUNT) {
        m_status.vCounts.push_back(strValue);
    } else if (strKey == CONTROL_KEY_LOG) {
        m_status.vLog.push_back(strValue);
    }
    // Keys of a later version are passed over.
    return false;
}

void CControlLineReader::Feed(const char* pData, size_t nLen) {
    if (m_bOverLong) {
        return;
    }
    // What was handed out goes before more comes in, so the buffer holds
    // at most one partial line and what this read gave.
    if (m_nStart > 0) {
        m_strBuffer.erase(0, m_nStart);
        m_nStart = 0;
    }
    m_strBuffer.append(pData, nLen);
}

bool CControlLineReader::Next(std::string* pLine) {
    if (m_bOverLong) {
        return false;
    }
    const size_t nEnd = m_strBuffer.find('\n', m_nStart);
    // The limit counts the line feed.
    const size_t nAvailable =
        (nEnd == std::string::npos ? m_strBuffer.size() : nEnd + 1) - m_nStart;
    if (nAvailable > m_nLimit || (nEnd == std::string::npos && nAvailable >= m_nLimit)) {
        m_bOverLong = true;
        m_strBuffer.clear();
        m_nStart = 0;
        return false;
    }
    if (nEnd == std::string::npos) {
        return false;
    }
    size_t nLineEnd = nEnd;
    if (nLineEnd > m_nStart && m_strBuffer[nLineEnd - 1] == '\r') {
        --nLineEnd;
    }
    pLine->assign(m_strBuffer, m_nStart, nLineEnd - m_nStart);
    m_nStart = nEnd + 1;
    return true;
}

// What a client of the control channel can send: bytes in reads of any
// size, through the server's line reader and request parser, and what the
// server would send back about them. Checked: a line handed out is within
// the request limit and holds no line feed; a request that parses composes
// back to the same request; every reply line the server composes from the
// client's text (an address refused, a log line that echoes it) is one
// line of valid UTF-8 within the line limit.
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "console/ControlProtocol.h"

namespace {

void Check(bool bOk) {
    if (!bOk) {
        std::abort();
    }
}

bool IsValidUtf8(std::string_view s) {
    return LineSafeText(s, s.size()) == s;
}

void CheckServerLine(const std::string& strLine) {
    Check(!strLine.empty() && strLine.back() == '\n');
    Check(strLine.size() <= CONTROL_LINE_LIMIT);
    Check(strLine.find('\n') == strLine.size() - 1);
    Check(IsValidUtf8(strLine.substr(0, strLine.size() - 1)));
    std::string strKey;
    std::string strValue;
    Check(SplitControlLine(std::string_view(strLine).substr(0, strLine.size() - 1), &strKey,
                           &strValue));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    CFuzzInput input(pData, nSize);
    CControlLineReader reader(CONTROL_REQUEST_LIMIT);
    CControlReplyReader replies;
    while (!input.Empty()) {
        const std::string strChunk = input.Bytes(1 + input.Byte() % 64);
        reader.Feed(strChunk.data(), strChunk.size());
        std::string strLine;
        while (reader.Next(&strLine)) {
            Check(strLine.size() < CONTROL_REQUEST_LIMIT);
            Check(strLine.find('\n') == std::string::npos);
            const CControlRequest request = ParseControlRequest(strLine);
            switch (request.eKind) {
                case EControlRequest::STATUS: {
                    Check(request.nLines >= 0 && request.nLines <= CONTROL_LOG_LINES_MAX);
                    const std::string strBack = ComposeStatusRequest(request.nLines);
                    Check(ParseControlRequest(strBack.substr(0, strBack.size() - 1)).nLines ==
                          request.nLines);
                    break;
                }
                case EControlRequest::SET_SERVER: {
                    const std::string strBack = ComposeSetServerRequest(request.strAddress);
                    const CControlRequest again =
                        ParseControlRequest(strBack.substr(0, strBack.size() - 1));
                    Check(again.eKind == EControlRequest::SET_SERVER &&
                          again.strAddress == request.strAddress);
                    CheckServerLine(
                        ComposeError(CONTROL_ERROR_INVALID_ADDRESS, request.strAddress.c_str()));
                    break;
                }
                case EControlRequest::INVALID:
                    CheckServerLine(ComposeError(request.pszError));
                    break;
                case EControlRequest::FOLLOW:
                    break;
            }
            // The same text as a log line, and as a line a client reads.
            CheckServerLine(ComposeControlLine(CONTROL_KEY_LIVE, strLine));
            replies.Take(strLine);
        }
        if (reader.IsOverLong()) {
            break;
        }
        Check(reader.Pending() < CONTROL_REQUEST_LIMIT);
    }
    return 0;
}

// What a client of the control channel can send: bytes in reads of any
// size, through the server's line reader and request parser, and what the
// server would send back about them. Checked: a line handed out is within
// the request limit and holds no line feed; a request that parses composes
// back to the same request; every reply line the server composes from the
// client's text (an address refused, a log line that echoes it) is one
// line of valid UTF-8 within the line limit. The same bytes then go to one
// client's session (CControlSession, what both platforms' servers keep),
// read out by a writer that takes what the input says: its queue never
// passes its bound, what it sends is lines of the protocol, and nothing is
// answered after a too-long line.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "console/ControlProtocol.h"
#include "console/ControlSession.h"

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

// Every complete line of what a session sent.
void CheckSent(const std::string& strSent) {
    size_t nStart = 0;
    for (size_t nEnd = strSent.find('\n'); nEnd != std::string::npos;
         nEnd = strSent.find('\n', nStart)) {
        CheckServerLine(strSent.substr(nStart, nEnd + 1 - nStart));
        nStart = nEnd + 1;
    }
}

void FuzzSession(const uint8_t* pData, size_t nSize) {
    CFuzzInput input(pData, nSize);
    CMemoryLogList list;
    CControlLogTap tap(&list);
    CControlAnswers answers;
    answers.pTap = &tap;
    answers.fnStatus = [] { return CControlStatus(); };
    answers.fnSetServer = [&tap](const std::string& strAddress, std::string* pRefusal) {
        if (!AcceptControlAddress(strAddress, pRefusal)) {
            return false;
        }
        tap.AppendLine("SiteServer 地址: " + strAddress);
        return true;
    };
    CControlLimits limits;
    limits.nQueueBytes = 64 + input.Byte() * 64;
    const EControlRole eRole = input.Byte() % 2 ? EControlRole::CHANGE : EControlRole::READ;
    CControlSession session(eRole, limits, 0);
    std::string strSent;
    int64_t nNow = 0;
    while (!input.Empty() && session.WantsInput()) {
        const std::string strChunk = input.Bytes(1 + input.Byte() % 64);
        session.Feed(strChunk.data(), strChunk.size(), ++nNow, answers);
        if (session.Follows() && input.Byte() % 4 == 0) {
            session.TakeLiveLine(ComposeControlLine(CONTROL_KEY_LIVE, strChunk), nNow);
        }
        Check(session.Queued() <= limits.nQueueBytes);
        const size_t nTake = std::min<size_t>(session.Queued(), input.Byte() * 8);
        strSent.append(session.Output(), nTake);
        session.Consumed(nTake, nNow);
    }
    if (session.WasOverLong() && !session.IsFaulted()) {
        const std::string strLast = ComposeError(CONTROL_ERROR_TOO_LONG);
        const std::string strAll = strSent + std::string(session.Output(), session.Queued());
        Check(strAll.size() >= strLast.size() &&
              strAll.compare(strAll.size() - strLast.size(), strLast.size(), strLast) == 0);
    }
    strSent.append(session.Output(), session.Queued());
    CheckSent(strSent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    FuzzSession(pData, nSize);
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

// The metrics endpoint's request handling on arbitrary request heads: the
// real CMetricsHttp (its head reader and answer writer, under the
// sanitizers) on a loopback port, fed each input as what one connection
// sends (ended with an empty line, so that every input holds a whole head;
// it may hold more, sent after it without waiting). Whatever the input
// holds, the answer is an HTTP/1.1 status line with a status the endpoint
// gives, a Content-Length and nothing else before the next answer; a page
// only for a request line that begins "GET " or "HEAD "; a 405 names the
// allowed methods; no connection is left behind once the client goes; and
// every so often a plain scrape is answered, so that no input leaves the
// endpoint unable to serve.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon/MetricsHttp.h"

namespace {

void Check(bool bOk) {
    if (!bOk) {
        std::abort();
    }
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CMetricsHttp& Server() {
    static CMetricsHttp* s_pServer = [] {
        auto* pServer = new CMetricsHttp([] { return std::string("lanvoy_build_info 1\n"); });
        CMetricsAddress address;
        std::string strError;
        Check(ParseMetricsAddress("127.0.0.1:1", &address, &strError));
        reinterpret_cast<sockaddr_in*>(&address.addr)->sin_port = 0;
        Check(pServer->Start(address, &strError));
        return pServer;
    }();
    return *s_pServer;
}

// One turn of the owner's loop: up to nMs for the server's descriptors.
void Turn(CMetricsHttp& http, int nMs) {
    pollfd aFds[2] = {{http.ListenFd(), static_cast<short>(http.WantsListen() ? POLLIN : 0), 0},
                      {http.EpollFd(), POLLIN, 0}};
    const int64_t nNext = http.NextRunMs();
    const int nWait = nNext >= 0 && nNext < nMs ? static_cast<int>(nNext) : nMs;
    poll(aFds, 2, nWait);
    if (aFds[0].revents & POLLIN) {
        http.OnListenReady();
    } else {
        http.Run();
    }
}

// The server's whole answer to strRequest, sent on a connection of its own,
// the client closing once the server has or when nothing more comes.
std::string Exchange(CMetricsHttp& http, const std::string& strRequest) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(http.Port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Check(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0);
    size_t nSent = 0;
    std::string strGot;
    const int64_t nStart = NowMs();
    int64_t nLastMs = nStart;
    for (;;) {
        if (nSent < strRequest.size()) {
            const ssize_t n = send(fd, strRequest.data() + nSent, strRequest.size() - nSent,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                nSent += static_cast<size_t>(n);
            } else if (errno != EAGAIN) {
                nSent = strRequest.size();  // the server closed; read what it said
            }
        }
        Turn(http, 1);
        char aBuf[8192];
        const ssize_t n = recv(fd, aBuf, sizeof aBuf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            break;
        }
        if (n > 0) {
            strGot.append(aBuf, static_cast<size_t>(n));
            nLastMs = NowMs();
        }
        // A kept connection: the answer is in and nothing more comes.
        if (NowMs() - nLastMs > 50 || NowMs() - nStart > 2000) {
            break;
        }
    }
    close(fd);
    const int64_t nClosing = NowMs();
    while (http.ConnectionCount() != 0 && NowMs() - nClosing < 2000) {
        Turn(http, 5);
    }
    Check(http.ConnectionCount() == 0);
    return strGot;
}

size_t CountOf(const std::string& s, const char* pszPart) {
    size_t nCount = 0;
    for (size_t nPos = s.find(pszPart); nPos != std::string::npos;
         nPos = s.find(pszPart, nPos + 1)) {
        ++nCount;
    }
    return nCount;
}

bool StartsWith(const std::string& s, const char* pszPrefix) {
    return s.compare(0, std::strlen(pszPrefix), pszPrefix) == 0;
}

// Whether the first request's method is GET or HEAD: the request line,
// after any empty lines before it, begins with one and a space.
bool IsPageMethod(const std::string& strHead) {
    size_t nPos = 0;
    while (nPos < strHead.size() &&
           (strHead[nPos] == '\n' || strHead.compare(nPos, 2, "\r\n") == 0)) {
        nPos += strHead[nPos] == '\n' ? 1 : 2;
    }
    return strHead.compare(nPos, 4, "GET ") == 0 || strHead.compare(nPos, 5, "HEAD ") == 0;
}

// Whether strGot is a run of whole answers, each a status line of a known
// status and a head with a Content-Length, its body that long (none after
// a HEAD; nBodiless answers at most may be a HEAD's); false where bytes
// follow that are no answer.
bool AreAnswers(const std::string& strGot, size_t nBodiless) {
    static const char* const s_apszStatus[] = {"200", "400", "404", "405", "414", "431", "505"};
    size_t nPos = 0;
    while (nPos < strGot.size()) {
        if (strGot.compare(nPos, 9, "HTTP/1.1 ") != 0 || strGot.size() < nPos + 12) {
            return false;
        }
        const std::string strStatus = strGot.substr(nPos + 9, 3);
        bool bKnown = false;
        for (const char* psz : s_apszStatus) {
            bKnown = bKnown || strStatus == psz;
        }
        const size_t nEnd = strGot.find("\r\n\r\n", nPos);
        if (!bKnown || nEnd == std::string::npos) {
            return false;
        }
        const std::string strHead = strGot.substr(nPos, nEnd + 2 - nPos);
        if (strStatus == "405" && strHead.find("\r\nAllow: GET, HEAD\r\n") == std::string::npos) {
            return false;
        }
        const size_t nLength = strHead.find("\r\nContent-Length: ");
        if (nLength == std::string::npos) {
            return false;
        }
        const size_t nBody = std::strtoul(strHead.c_str() + nLength + 18, nullptr, 10);
        nPos = nEnd + 4;
        // A HEAD's answer has no body: what follows is the next answer.
        if (nBodiless > 0 && (nPos == strGot.size() || strGot.compare(nPos, 9, "HTTP/1.1 ") == 0)) {
            --nBodiless;
            continue;
        }
        if (strGot.size() < nPos + nBody) {
            return false;
        }
        nPos += nBody;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static unsigned s_nRuns = 0;
    CMetricsHttp& http = Server();
    const std::string strHead(reinterpret_cast<const char*>(pData), std::min<size_t>(nSize, 20000));
    const uint64_t nPagesBefore = http.PagesServed();
    const std::string strGot = Exchange(http, strHead + "\r\n\r\n");
    if (!strGot.empty()) {
        Check(AreAnswers(strGot, CountOf(strHead, "HEAD ")));
        if (strGot.compare(9, 3, "200") == 0) {
            Check(IsPageMethod(strHead));
        }
    }
    if (!IsPageMethod(strHead)) {
        Check(http.PagesServed() == nPagesBefore);
    }
    if (++s_nRuns % 64 == 0) {
        const std::string strPage =
            Exchange(http, "GET /metrics HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n\r\n");
        Check(StartsWith(strPage, "HTTP/1.1 200 OK\r\n"));
    }
    return 0;
}

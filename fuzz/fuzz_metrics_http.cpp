// The metrics endpoint's request handling on arbitrary request heads: the
// real CMetricsHttp (libmicrohttpd and the endpoint's own callbacks, under
// the sanitizers) on a loopback port, fed each input as the head of one
// connection (ended with an empty line, so that every input is a whole
// head). Whatever the head holds, the answer is an HTTP/1.x status line
// with a status the endpoint gives; a page only for GET or HEAD (as the
// endpoint sees the method); a 405
// names the allowed methods; no connection is left behind once the client
// goes; and every so often a plain scrape is answered, so that no input
// leaves the endpoint unable to serve.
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

bool StartsWith(const std::string& s, const char* pszPrefix) {
    return s.compare(0, std::strlen(pszPrefix), pszPrefix) == 0;
}

// Whether the head's method is GET or HEAD as the endpoint sees it: MHD
// hands it over as a C string, so that it ends at a NUL as well as at the
// space ("GET\0junk /metrics" is a GET).
bool IsPageMethod(const std::string& strHead) {
    const std::string strMethod = strHead.substr(0, strHead.find(' '));
    const std::string strSeen = strMethod.substr(0, strMethod.find('\0'));
    return strHead.find(' ') != std::string::npos && (strSeen == "GET" || strSeen == "HEAD");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static unsigned s_nRuns = 0;
    CMetricsHttp& http = Server();
    const std::string strHead(reinterpret_cast<const char*>(pData), std::min<size_t>(nSize, 20000));
    const uint64_t nPagesBefore = http.PagesServed();
    const std::string strGot = Exchange(http, strHead + "\r\n\r\n");
    if (!strGot.empty()) {
        Check(StartsWith(strGot, "HTTP/1.1 ") || StartsWith(strGot, "HTTP/1.0 "));
        Check(strGot.size() >= 12);
        const std::string strStatus = strGot.substr(9, 3);
        static const char* const s_apszStatus[] = {"200", "400", "404", "405", "413",
                                                   "414", "431", "501", "505"};
        bool bKnown = false;
        for (const char* psz : s_apszStatus) {
            bKnown = bKnown || strStatus == psz;
        }
        Check(bKnown);
        if (strStatus == "200") {
            Check(IsPageMethod(strHead));
        }
        if (strStatus == "405") {
            Check(strGot.find("\r\nAllow: GET, HEAD\r\n") != std::string::npos);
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

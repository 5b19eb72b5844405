#include "daemon/MetricsHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "console/CommandLineLanguage.h"
#include "console/CommandLineTexts.h"
#include "console/MetricsText.h"
#include "relay/Format.h"

namespace {

constexpr char kTextType[] = "text/plain; charset=utf-8";
constexpr char kBodyRefused[] = "Bad Request: a GET of /metrics carries no body\n";
// The connection events asked of the epoll set: one kind at a time.
constexpr uint32_t kReadEvents = EPOLLIN;
constexpr uint32_t kWriteEvents = EPOLLOUT;

int64_t SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The peer's address bytes, which the limit per address counts by.
std::string AddressKey(const sockaddr* pAddr) {
    if (pAddr->sa_family == AF_INET6) {
        const auto* p = reinterpret_cast<const sockaddr_in6*>(pAddr);
        return std::string(reinterpret_cast<const char*>(&p->sin6_addr), sizeof p->sin6_addr);
    }
    if (pAddr->sa_family == AF_INET) {
        const auto* p = reinterpret_cast<const sockaddr_in*>(pAddr);
        return std::string(reinterpret_cast<const char*>(&p->sin_addr), sizeof p->sin_addr);
    }
    return std::string();
}

bool ParsePort(const std::string& strText, uint16_t* pPort) {
    if (strText.empty() || strText.size() > 5 ||
        strText.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long nPort = std::stoul(strText);
    if (nPort == 0 || nPort > 65535) {
        return false;
    }
    *pPort = static_cast<uint16_t>(nPort);
    return true;
}

// Four numbers from 0 to 255 joined by dots, nothing else (inet_pton's own
// rule, which refuses leading zeros' octal and short forms).
bool ParseIPv4(const std::string& strText, in_addr* pAddr) {
    return inet_pton(AF_INET, strText.c_str(), pAddr) == 1;
}

// A byte of a method or a header's name (HTTP's "tchar").
bool IsTokenChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool IsToken(const std::string& str) {
    return !str.empty() && std::all_of(str.begin(), str.end(), [](char c) {
        return IsTokenChar(static_cast<unsigned char>(c));
    });
}

bool EqualsNoCase(const std::string& str, const char* psz) {
    return str.size() == std::strlen(psz) && strncasecmp(str.data(), psz, str.size()) == 0;
}

std::string TrimSpace(const std::string& str) {
    const size_t nFirst = str.find_first_not_of(" \t");
    if (nFirst == std::string::npos) {
        return std::string();
    }
    return str.substr(nFirst, str.find_last_not_of(" \t") - nFirst + 1);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The path with its %XX escapes decoded ("/%6detrics" is "/metrics"); a %
// without two hex digits after it stays as it is.
std::string DecodePath(const std::string& str) {
    std::string strOut;
    for (size_t i = 0; i < str.size(); ++i) {
        if (str[i] == '%' && i + 2 < str.size() && HexValue(str[i + 1]) >= 0 &&
            HexValue(str[i + 2]) >= 0) {
            strOut += static_cast<char>(HexValue(str[i + 1]) * 16 + HexValue(str[i + 2]));
            i += 2;
        } else {
            strOut += str[i];
        }
    }
    return strOut;
}

// How far strIn holds a whole request head. WHOLE: the head's lines (if
// asked) and nUsed, the bytes up to and with its empty line, empty lines
// before the request line included (a client may send them between
// requests). PARTIAL: the head has not all come; nUsed is then the length
// of its request line so far where that has no line end yet, else 0.
enum class EFrame { WHOLE, PARTIAL };

EFrame FrameHead(const std::string& strIn, std::vector<std::string>* pLines, size_t* pUsed) {
    size_t nPos = 0;
    while (nPos < strIn.size() && (strIn[nPos] == '\n' || strIn.compare(nPos, 2, "\r\n") == 0)) {
        nPos += strIn[nPos] == '\n' ? 1 : 2;
    }
    const size_t nLineStart = nPos;
    for (;;) {
        const size_t nEnd = strIn.find('\n', nPos);
        if (nEnd == std::string::npos) {
            *pUsed = nPos == nLineStart ? strIn.size() - nLineStart : 0;
            return EFrame::PARTIAL;
        }
        const size_t nLen = nEnd - nPos - (nEnd > nPos && strIn[nEnd - 1] == '\r' ? 1 : 0);
        if (nLen == 0) {
            *pUsed = nEnd + 1;
            return EFrame::WHOLE;
        }
        if (pLines != nullptr) {
            pLines->push_back(strIn.substr(nPos, nLen));
        }
        nPos = nEnd + 1;
    }
}

// The date as HTTP writes it ("Sat, 02 Jan 2027 05:30:00 GMT"), in English
// whatever the locale, which strftime would follow.
std::string HttpDate() {
    static const char* const s_apszDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const s_apszMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t t = std::time(nullptr);
    tm parts{};
    gmtime_r(&t, &parts);
    char aBuf[40];
    std::snprintf(aBuf, sizeof aBuf, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                  s_apszDays[parts.tm_wday % 7], parts.tm_mday, s_apszMonths[parts.tm_mon % 12],
                  parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return aBuf;
}

const char* ReasonPhrase(unsigned nStatus) {
    switch (nStatus) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 414:
            return "URI Too Long";
        case 431:
            return "Request Header Fields Too Large";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Error";
    }
}

}  // namespace

bool ParseMetricsAddress(const std::string& strText, CMetricsAddress* pAddr, std::string* pError) {
    CMetricsAddress addr;
    addr.strText = strText;
    std::string strHost;
    std::string strPort;
    if (!strText.empty() && strText[0] == '[') {
        const size_t nClose = strText.find(']');
        if (nClose == std::string::npos || nClose + 1 >= strText.size() ||
            strText[nClose + 1] != ':') {
            *pError = CommandLineText(CLI_METRICS_EXPECTED_IPV6);
            return false;
        }
        strHost = strText.substr(1, nClose - 1);
        strPort = strText.substr(nClose + 2);
        auto* pSin6 = reinterpret_cast<sockaddr_in6*>(&addr.addr);
        if (inet_pton(AF_INET6, strHost.c_str(), &pSin6->sin6_addr) != 1) {
            *pError = FormatText(CommandLineText(CLI_METRICS_NO_IPV6), strHost.c_str());
            return false;
        }
        pSin6->sin6_family = AF_INET6;
        addr.nLen = sizeof(sockaddr_in6);
    } else {
        const size_t nColon = strText.rfind(':');
        if (nColon == std::string::npos) {
            *pError = CommandLineText(CLI_METRICS_EXPECTED_ADDRESS);
            return false;
        }
        strHost = strText.substr(0, nColon);
        strPort = strText.substr(nColon + 1);
        auto* pSin = reinterpret_cast<sockaddr_in*>(&addr.addr);
        if (!ParseIPv4(strHost, &pSin->sin_addr)) {
            *pError = FormatText(CommandLineText(CLI_METRICS_NO_IPV4), strHost.c_str());
            return false;
        }
        pSin->sin_family = AF_INET;
        addr.nLen = sizeof(sockaddr_in);
    }
    uint16_t nPort = 0;
    if (!ParsePort(strPort, &nPort)) {
        *pError = FormatText(CommandLineText(CLI_METRICS_NO_PORT), strPort.c_str());
        return false;
    }
    if (addr.addr.ss_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&addr.addr)->sin6_port = htons(nPort);
    } else {
        reinterpret_cast<sockaddr_in*>(&addr.addr)->sin_port = htons(nPort);
    }
    *pAddr = addr;
    return true;
}

CMetricsLimits MetricsLimitsFromEnvironment() {
    CMetricsLimits limits;
    const char* pszValue = std::getenv("LANVOY_METRICS_TIMEOUT_SECONDS");
    if (pszValue != nullptr && *pszValue != '\0' &&
        std::strspn(pszValue, "0123456789") == std::strlen(pszValue) &&
        std::strlen(pszValue) <= 4) {
        const unsigned nSeconds = static_cast<unsigned>(std::atoi(pszValue));
        if (nSeconds >= 1 && nSeconds <= 3600) {
            limits.nIdleSeconds = nSeconds;
            limits.nHeadSeconds = nSeconds;
        }
    }
    return limits;
}

CMetricsVerdict JudgeMetricsRequest(const std::vector<std::string>& vLines) {
    CMetricsVerdict verdict;  // 400 until shown otherwise
    if (vLines.empty()) {
        return verdict;
    }
    // The request line: a method, a target and a version, a space between.
    const std::string& strLine = vLines[0];
    const size_t nSpace1 = strLine.find(' ');
    const size_t nSpace2 = nSpace1 == std::string::npos ? nSpace1 : strLine.find(' ', nSpace1 + 1);
    if (nSpace2 == std::string::npos || strLine.find(' ', nSpace2 + 1) != std::string::npos) {
        return verdict;
    }
    const std::string strMethod = strLine.substr(0, nSpace1);
    const std::string strTarget = strLine.substr(nSpace1 + 1, nSpace2 - nSpace1 - 1);
    const std::string strVersion = strLine.substr(nSpace2 + 1);
    if (!IsToken(strMethod) || strTarget.empty() ||
        !std::all_of(strTarget.begin(), strTarget.end(), [](char c) {
            return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x7f;
        })) {
        return verdict;
    }
    if (strVersion.size() != 8 || strVersion.compare(0, 5, "HTTP/") != 0 ||
        !std::isdigit(static_cast<unsigned char>(strVersion[5])) || strVersion[6] != '.' ||
        !std::isdigit(static_cast<unsigned char>(strVersion[7]))) {
        return verdict;
    }
    if (strVersion[5] != '1') {
        verdict.nStatus = 505;
        return verdict;
    }
    verdict.bHttp10 = strVersion[7] == '0';

    // The header lines: a name, a colon, a value. A line that begins with
    // white space continues the one before (obsolete folding), which is
    // refused rather than guessed at, as is white space before the colon.
    bool bClose = false;
    bool bKeepAliveAsked = false;
    bool bBody = false;
    for (size_t i = 1; i < vLines.size(); ++i) {
        const std::string& strHeader = vLines[i];
        const size_t nColon = strHeader.find(':');
        if (nColon == std::string::npos || !IsToken(strHeader.substr(0, nColon))) {
            return verdict;
        }
        const std::string strName = strHeader.substr(0, nColon);
        const std::string strValue = TrimSpace(strHeader.substr(nColon + 1));
        // Control bytes (a lone CR, a NUL) have no place in a value; bytes
        // of 0x80 and above are taken as they are.
        if (std::any_of(strValue.begin(), strValue.end(), [](char c) {
                const auto u = static_cast<unsigned char>(c);
                return (u < ' ' && u != '\t') || u == 0x7f;
            })) {
            return verdict;
        }
        if (EqualsNoCase(strName, "Content-Length")) {
            if (strValue.empty() || strValue.find_first_not_of("0123456789") != std::string::npos) {
                return verdict;
            }
            // Compared as digits, so that no length overflows.
            bBody = bBody || strValue.find_first_not_of('0') != std::string::npos;
        } else if (EqualsNoCase(strName, "Transfer-Encoding")) {
            bBody = true;
        } else if (EqualsNoCase(strName, "Connection")) {
            size_t nPos = 0;
            while (nPos <= strValue.size()) {
                size_t nComma = strValue.find(',', nPos);
                if (nComma == std::string::npos) {
                    nComma = strValue.size();
                }
                const std::string strOption = TrimSpace(strValue.substr(nPos, nComma - nPos));
                bClose = bClose || EqualsNoCase(strOption, "close");
                bKeepAliveAsked = bKeepAliveAsked || EqualsNoCase(strOption, "keep-alive");
                nPos = nComma + 1;
            }
        }
    }

    verdict.bHead = strMethod == "HEAD";
    if (strMethod != "GET" && !verdict.bHead) {
        verdict.nStatus = 405;
        return verdict;
    }
    // The path of an origin-form target ("/metrics?x") or of an absolute
    // one ("http://relay:9100/metrics"), without its query.
    std::string strPath;
    if (strTarget[0] == '/') {
        strPath = strTarget;
    } else if (strncasecmp(strTarget.c_str(), "http://", 7) == 0 ||
               strncasecmp(strTarget.c_str(), "https://", 8) == 0) {
        const size_t nAuthority = strTarget.find("//") + 2;
        const size_t nSlash = strTarget.find('/', nAuthority);
        const size_t nQuery = strTarget.find('?', nAuthority);
        if (nSlash == std::string::npos || (nQuery != std::string::npos && nQuery < nSlash)) {
            strPath =
                "/" + (nQuery == std::string::npos ? std::string() : strTarget.substr(nQuery));
        } else {
            strPath = strTarget.substr(nSlash);
        }
    } else {
        return verdict;
    }
    strPath = DecodePath(strPath.substr(0, strPath.find('?')));
    if (strPath != "/metrics") {
        verdict.nStatus = 404;
        return verdict;
    }
    if (bBody) {
        verdict.bBodyRefused = true;
        return verdict;
    }
    verdict.nStatus = 200;
    verdict.bKeepAlive = !bClose && (!verdict.bHttp10 || bKeepAliveAsked);
    return verdict;
}

CMetricsHttp::CMetricsHttp(PageFn fnPage, CMetricsLimits limits, ClockFn fnNowMs)
    : m_fnPage(std::move(fnPage)), m_limits(limits), m_fnNowMs(std::move(fnNowMs)) {}

CMetricsHttp::~CMetricsHttp() {
    Stop();
}

int64_t CMetricsHttp::NowMs() const {
    return m_fnNowMs ? m_fnNowMs() : SteadyNowMs();
}

bool CMetricsHttp::Start(const CMetricsAddress& address, std::string* pError) {
    const int nFamily = address.addr.ss_family;
    const int fd = socket(nFamily, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *pError = std::strerror(errno);
        return false;
    }
    // A restart may bind while the last run's connections linger in
    // TIME_WAIT; on Linux this never lets two listeners share the port.
    const int nOne = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof nOne);
    if (nFamily == AF_INET6) {
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &nOne, sizeof nOne);
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address.addr), address.nLen) != 0 ||
        listen(fd, static_cast<int>(m_limits.nConnections)) != 0) {
        *pError = std::strerror(errno);
        close(fd);
        return false;
    }
    const int fdEpoll = epoll_create1(EPOLL_CLOEXEC);
    if (fdEpoll < 0) {
        *pError = std::strerror(errno);
        close(fd);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t nLen = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &nLen);
    m_fdListen = fd;
    m_fdEpoll = fdEpoll;
    m_nPort = ntohs(nFamily == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    m_nAcceptPausedUntilMs = 0;
    Run();
    return true;
}

void CMetricsHttp::Stop() {
    for (const auto& pConn : m_vConnections) {
        if (pConn->fd >= 0) {
            close(pConn->fd);
        }
    }
    m_vConnections.clear();
    m_mapPerAddress.clear();
    if (m_fdListen >= 0) {
        close(m_fdListen);
        m_fdListen = -1;
    }
    if (m_fdEpoll >= 0) {
        close(m_fdEpoll);
        m_fdEpoll = -1;
    }
    m_nPort = 0;
    m_nNextRunMs = -1;
    m_nRunDueAtMs = -1;
}

void CMetricsHttp::OnListenReady() {
    if (!IsRunning()) {
        return;
    }
    // A bounded number per call, so that a flood of connections shares the
    // loop with everything else; the rest wait for the next call.
    for (unsigned i = 0; i < m_limits.nConnections; ++i) {
        sockaddr_storage from{};
        socklen_t nLen = sizeof from;
        const int fd = accept4(m_fdListen, reinterpret_cast<sockaddr*>(&from), &nLen,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            // Out of descriptors (or memory): the listening socket stays
            // readable, so it is left alone for a while rather than spun on.
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                m_nAcceptPausedUntilMs = NowMs() + 1000;
            }
            break;
        }
        std::string strAddress = AddressKey(reinterpret_cast<const sockaddr*>(&from));
        const auto it = m_mapPerAddress.find(strAddress);
        if (it != m_mapPerAddress.end() && it->second >= m_limits.nPerAddress) {
            close(fd);
            continue;
        }
        if (m_vConnections.size() >= m_limits.nConnections) {
            if (CConnection* pVictim = PickVictim()) {
                Close(pVictim);
                std::erase_if(m_vConnections, [](const auto& p) { return p->fd < 0; });
            }
        }
        if (m_vConnections.size() >= m_limits.nConnections) {
            close(fd);
            continue;
        }
        auto pConn = std::make_unique<CConnection>();
        pConn->fd = fd;
        pConn->strAddress = std::move(strAddress);
        pConn->nHeadSinceMs = pConn->nActiveMs = NowMs();
        epoll_event ev{};
        ev.events = kReadEvents;
        ev.data.ptr = pConn.get();
        if (epoll_ctl(m_fdEpoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
            close(fd);
            continue;
        }
        pConn->nEvents = kReadEvents;
        ++m_mapPerAddress[pConn->strAddress];
        m_vConnections.push_back(std::move(pConn));
    }
    Run();
}

void CMetricsHttp::Run() {
    if (!IsRunning()) {
        return;
    }
    ++m_nCalls;
    int64_t nNow = NowMs();
    // What is ready now, in one pass; what stays ready is seen next time.
    epoll_event aEvents[64];
    const int nReady = epoll_wait(m_fdEpoll, aEvents, 64, 0);
    std::vector<CConnection*> vServed;
    for (int i = 0; i < nReady; ++i) {
        auto* pConn = static_cast<CConnection*>(aEvents[i].data.ptr);
        const bool bOk = pConn->bWantWrite ? Flush(pConn, nNow) : OnReadable(pConn, nNow);
        if (!bOk) {
            Close(pConn);
        }
        vServed.push_back(pConn);
    }
    // Requests read before, that waited for an answer to go: one answer
    // each per run, so that a client that sends many at once takes its
    // turn with the others and with the relay.
    for (const auto& pConn : m_vConnections) {
        if (pConn->fd >= 0 && HasTurn(*pConn) &&
            std::find(vServed.begin(), vServed.end(), pConn.get()) == vServed.end() &&
            !Serve(pConn.get(), nNow)) {
            Close(pConn.get());
        }
    }
    // The time limits.
    nNow = NowMs();
    const int64_t nIdleMs = static_cast<int64_t>(m_limits.nIdleSeconds) * 1000;
    const int64_t nHeadMs = static_cast<int64_t>(m_limits.nHeadSeconds) * 1000;
    for (const auto& pConn : m_vConnections) {
        if (pConn->fd < 0) {
            continue;
        }
        const bool bAnswering = !pConn->strOut.empty();
        if (nNow - pConn->nActiveMs >= nIdleMs ||
            (!bAnswering && nNow - pConn->nHeadSinceMs >= nHeadMs)) {
            Close(pConn.get());
        }
    }
    std::erase_if(m_vConnections, [](const auto& p) { return p->fd < 0; });
    Reschedule(nNow);
}

bool CMetricsHttp::OnReadable(CConnection* pConn, int64_t nNow) {
    std::string& strIn = pConn->strIn;
    const size_t nRoom =
        m_limits.nConnectionBytes > strIn.size() ? m_limits.nConnectionBytes - strIn.size() : 0;
    if (nRoom > 0 && !pConn->bPeerDone) {
        // Through a buffer of the stack, so that a connection holds only
        // what it was sent, not its whole allowance.
        char aBuf[16 * 1024];
        const ssize_t n = recv(pConn->fd, aBuf, std::min(nRoom, sizeof aBuf), MSG_DONTWAIT);
        if (n > 0) {
            strIn.append(aBuf, static_cast<size_t>(n));
            pConn->nActiveMs = nNow;
        } else if (n == 0) {
            pConn->bPeerDone = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
    }
    return Serve(pConn, nNow);
}

bool CMetricsHttp::HasTurn(const CConnection& conn) {
    if (!conn.strOut.empty()) {
        return false;
    }
    if (conn.bPeerDone) {
        return true;  // to be answered or closed
    }
    std::vector<std::string>* pNoLines = nullptr;
    size_t nUsed = 0;
    return FrameHead(conn.strIn, pNoLines, &nUsed) == EFrame::WHOLE;
}

bool CMetricsHttp::Serve(CConnection* pConn, int64_t nNow) {
    if (!pConn->strOut.empty()) {
        return true;  // the answer before goes first
    }
    std::vector<std::string> vLines;
    size_t nUsed = 0;
    if (FrameHead(pConn->strIn, &vLines, &nUsed) == EFrame::WHOLE) {
        pConn->strIn.erase(0, nUsed);
        Answer(pConn, JudgeMetricsRequest(vLines));
        return Flush(pConn, nNow);
    }
    if (pConn->strIn.size() >= m_limits.nConnectionBytes) {
        // nUsed: the request line alone has filled the connection's memory.
        CMetricsVerdict verdict;
        verdict.nStatus = nUsed > 0 ? 414 : 431;
        pConn->strIn.clear();
        Answer(pConn, verdict);
        return Flush(pConn, nNow);
    }
    // A head cut short by the end of the peer's sending is not answered.
    if (pConn->bPeerDone) {
        return false;
    }
    Watch(pConn);
    return true;
}

void CMetricsHttp::Answer(CConnection* pConn, const CMetricsVerdict& verdict) {
    std::string strBody;
    const char* pszType = kTextType;
    if (verdict.nStatus == 200) {
        ++m_nPages;
        strBody = m_fnPage();
        pszType = METRICS_CONTENT_TYPE;
    } else if (verdict.bBodyRefused) {
        strBody = kBodyRefused;
    } else {
        strBody = std::string(ReasonPhrase(verdict.nStatus)) + "\n";
    }
    std::string& strOut = pConn->strOut;
    strOut = "HTTP/1.1 " + std::to_string(verdict.nStatus) + " " + ReasonPhrase(verdict.nStatus) +
             "\r\nDate: " + HttpDate() + "\r\nContent-Type: " + pszType +
             "\r\nContent-Length: " + std::to_string(strBody.size()) + "\r\n";
    if (verdict.nStatus == 405) {
        strOut += "Allow: GET, HEAD\r\n";
    }
    if (!verdict.bKeepAlive) {
        strOut += "Connection: close\r\n";
    } else if (verdict.bHttp10) {
        strOut += "Connection: keep-alive\r\n";
    }
    strOut += "\r\n";
    if (!verdict.bHead) {
        strOut += strBody;
    }
    pConn->nOutDone = 0;
    pConn->bCloseAfter = !verdict.bKeepAlive;
}

bool CMetricsHttp::Flush(CConnection* pConn, int64_t nNow) {
    std::string& strOut = pConn->strOut;
    while (pConn->nOutDone < strOut.size()) {
        const ssize_t n = send(pConn->fd, strOut.data() + pConn->nOutDone,
                               strOut.size() - pConn->nOutDone, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            pConn->nOutDone += static_cast<size_t>(n);
            pConn->nActiveMs = nNow;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pConn->bWantWrite = true;
            Watch(pConn);
            return true;
        } else {
            return false;
        }
    }
    // The answer is out: the next head's time starts now.
    strOut.clear();
    strOut.shrink_to_fit();
    pConn->nOutDone = 0;
    pConn->nHeadSinceMs = nNow;
    pConn->bWantWrite = false;
    if (pConn->bCloseAfter) {
        return false;
    }
    Watch(pConn);
    return true;
}

void CMetricsHttp::Watch(CConnection* pConn) {
    epoll_event ev{};
    ev.events = pConn->bWantWrite ? kWriteEvents : kReadEvents;
    ev.data.ptr = pConn;
    if (ev.events != pConn->nEvents) {
        epoll_ctl(m_fdEpoll, EPOLL_CTL_MOD, pConn->fd, &ev);
        pConn->nEvents = ev.events;
    }
}

void CMetricsHttp::Close(CConnection* pConn) {
    if (pConn->fd < 0) {
        return;
    }
    // What the peer sent and was not read goes first, so that the close is
    // a plain end of file: closing over unread bytes would reset the
    // connection and could cost the peer the answer not yet read.
    char aBuf[4096];
    for (int i = 0; i < 16 && recv(pConn->fd, aBuf, sizeof aBuf, MSG_DONTWAIT) > 0; ++i) {
    }
    epoll_ctl(m_fdEpoll, EPOLL_CTL_DEL, pConn->fd, nullptr);
    close(pConn->fd);
    pConn->fd = -1;
    const auto it = m_mapPerAddress.find(pConn->strAddress);
    if (it != m_mapPerAddress.end() && --it->second == 0) {
        m_mapPerAddress.erase(it);
    }
}

void CMetricsHttp::Reschedule(int64_t nNow) {
    const int64_t nIdleMs = static_cast<int64_t>(m_limits.nIdleSeconds) * 1000;
    const int64_t nHeadMs = static_cast<int64_t>(m_limits.nHeadSeconds) * 1000;
    int64_t nNext = -1;
    const auto consider = [&nNext](int64_t nMs) {
        nMs = std::max<int64_t>(nMs, 0);
        nNext = nNext < 0 ? nMs : std::min(nNext, nMs);
    };
    for (const auto& pConn : m_vConnections) {
        if (HasTurn(*pConn)) {
            consider(0);
        }
        consider(pConn->nActiveMs + nIdleMs - nNow);
        if (pConn->strOut.empty()) {
            consider(pConn->nHeadSinceMs + nHeadMs - nNow);
        }
    }
    if (m_nAcceptPausedUntilMs > nNow) {
        consider(m_nAcceptPausedUntilMs - nNow);
    }
    m_nNextRunMs = nNext;
    m_nRunDueAtMs = nNext < 0 ? -1 : nNow + nNext;
}

bool CMetricsHttp::WantsListen() const {
    return NowMs() >= m_nAcceptPausedUntilMs;
}

bool CMetricsHttp::CheckServing() {
    if (!IsRunning()) {
        return true;
    }
    pollfd aFds[2] = {{m_fdListen, POLLIN, 0}, {m_fdEpoll, POLLIN, 0}};
    poll(aFds, 2, 0);
    const bool bListen = (aFds[0].revents & POLLIN) != 0 && WantsListen();
    const bool bEvents = (aFds[1].revents & POLLIN) != 0;
    const bool bOverdue = m_nRunDueAtMs >= 0 && NowMs() > m_nRunDueAtMs + 1000;
    const bool bWaiting = bListen || bEvents || bOverdue;
    const bool bStuck = bWaiting && m_bWaitingAtCheck && m_nCalls == m_nCallsAtCheck;
    m_bWaitingAtCheck = bWaiting;
    m_nCallsAtCheck = m_nCalls;
    return !bStuck;
}

CMetricsHttp::CConnection* CMetricsHttp::PickVictim() const {
    CConnection* pBest = nullptr;
    unsigned nBestCount = 0;
    for (const auto& pConn : m_vConnections) {
        if (pConn->fd < 0) {
            continue;
        }
        const auto it = m_mapPerAddress.find(pConn->strAddress);
        const unsigned nCount = it == m_mapPerAddress.end() ? 0 : it->second;
        const bool bAnswering = !pConn->strOut.empty();
        bool bBetter = pBest == nullptr || nCount > nBestCount;
        if (!bBetter && nCount == nBestCount) {
            const bool bBestAnswering = !pBest->strOut.empty();
            bBetter = bBestAnswering != bAnswering ? bBestAnswering
                                                   : pConn->nHeadSinceMs < pBest->nHeadSinceMs;
        }
        if (bBetter) {
            pBest = pConn.get();
            nBestCount = nCount;
        }
    }
    return pBest;
}

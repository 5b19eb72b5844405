#include "daemon/MetricsHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "console/CommandLineLanguage.h"
#include "console/CommandLineTexts.h"
#include "console/MetricsText.h"
#include "relay/Format.h"

namespace {

constexpr char kNotFound[] = "Not Found\n";
constexpr char kNotAllowed[] = "Method Not Allowed\n";
constexpr char kBodyRefused[] = "Bad Request: a GET of /metrics carries no body\n";
constexpr char kTextType[] = "text/plain; charset=utf-8";

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The peer's address bytes, which the limit per address counts by.
std::string AddressKey(const sockaddr* pAddr) {
    if (pAddr == nullptr) {
        return std::string();
    }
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

MHD_Result Answer(MHD_Connection* pConnection, unsigned nStatus, const std::string& strBody,
                  const char* pszType, const char* pszAllow = nullptr) {
    MHD_Response* pResponse = MHD_create_response_from_buffer(
        strBody.size(), const_cast<char*>(strBody.data()), MHD_RESPMEM_MUST_COPY);
    if (pResponse == nullptr) {
        return MHD_NO;  // out of memory: MHD closes the connection
    }
    MHD_add_response_header(pResponse, MHD_HTTP_HEADER_CONTENT_TYPE, pszType);
    if (pszAllow != nullptr) {
        MHD_add_response_header(pResponse, MHD_HTTP_HEADER_ALLOW, pszAllow);
    }
    const MHD_Result result = MHD_queue_response(pConnection, nStatus, pResponse);
    MHD_destroy_response(pResponse);
    return result;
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

CMetricsHttp::CMetricsHttp(PageFn fnPage, CMetricsLimits limits)
    : m_fnPage(std::move(fnPage)), m_limits(limits) {}

CMetricsHttp::~CMetricsHttp() {
    Stop();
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
    sockaddr_storage bound{};
    socklen_t nLen = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &nLen);

    // No MHD_USE_INTERNAL_POLLING_THREAD: MHD works only inside Run, on the
    // owner's thread. No listening socket: connections come in through
    // OnListenReady. MHD's own limit leaves room for the connections shut
    // down here that it has not closed yet; the limits that count are kept
    // here. Without MHD_USE_ERROR_LOG it writes nothing to standard error,
    // where a scanner's every malformed request would otherwise leave a line.
    const unsigned nFlags = MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET;
    m_pDaemon = MHD_start_daemon(
        nFlags, 0, nullptr, nullptr, &CMetricsHttp::OnRequest, this, MHD_OPTION_CONNECTION_LIMIT,
        2 * m_limits.nConnections, MHD_OPTION_CONNECTION_MEMORY_LIMIT, m_limits.nConnectionBytes,
        MHD_OPTION_CONNECTION_TIMEOUT, m_limits.nIdleSeconds, MHD_OPTION_NOTIFY_COMPLETED,
        &CMetricsHttp::OnCompleted, this, MHD_OPTION_NOTIFY_CONNECTION, &CMetricsHttp::OnConnection,
        this, MHD_OPTION_END);
    if (m_pDaemon == nullptr) {
        *pError = "the HTTP server could not start";
        close(fd);
        return false;
    }
    const MHD_DaemonInfo* pInfo = MHD_get_daemon_info(m_pDaemon, MHD_DAEMON_INFO_EPOLL_FD);
    if (pInfo == nullptr || pInfo->epoll_fd < 0) {
        MHD_stop_daemon(m_pDaemon);
        m_pDaemon = nullptr;
        close(fd);
        *pError = "the HTTP server has no epoll descriptor";
        return false;
    }
    m_fdListen = fd;
    m_fdEpoll = pInfo->epoll_fd;
    m_nPort = ntohs(nFamily == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    m_nAcceptPausedUntilMs = 0;
    Run();
    return true;
}

void CMetricsHttp::Stop() {
    if (m_pDaemon != nullptr) {
        MHD_stop_daemon(m_pDaemon);  // closes every connection
        m_pDaemon = nullptr;
    }
    if (m_fdListen >= 0) {
        close(m_fdListen);
        m_fdListen = -1;
    }
    m_fdEpoll = -1;
    m_nPort = 0;
    m_vConnections.clear();
    m_mapPerAddress.clear();
    m_nLive = 0;
    m_nNextRunMs = -1;
    m_nRunDueAtMs = -1;
}

void CMetricsHttp::OnListenReady() {
    if (m_pDaemon == nullptr) {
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
            // readable, so it is left alone until the next run rather than
            // spun on.
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                m_nAcceptPausedUntilMs = NowMs() + 1000;
            }
            break;
        }
        const std::string strAddress = AddressKey(reinterpret_cast<const sockaddr*>(&from));
        const auto it = m_mapPerAddress.find(strAddress);
        if (it != m_mapPerAddress.end() && it->second >= m_limits.nPerAddress) {
            close(fd);
            continue;
        }
        if (m_nLive >= m_limits.nConnections) {
            if (CConnection* pVictim = PickVictim()) {
                Evict(pVictim);
            }
        }
        if (m_vConnections.size() >= 2 * m_limits.nConnections) {
            close(fd);  // MHD has not yet closed those shut down for room
            continue;
        }
        // MHD closes fd itself where it refuses it.
        MHD_add_connection(m_pDaemon, fd, reinterpret_cast<const sockaddr*>(&from), nLen);
    }
    Run();
}

void CMetricsHttp::Run() {
    if (m_pDaemon == nullptr) {
        return;
    }
    ++m_nCalls;
    MHD_run(m_pDaemon);
    const int64_t nNow = NowMs();
    const int64_t nHeadMs = static_cast<int64_t>(m_limits.nHeadSeconds) * 1000;
    int64_t nNext = -1;
    bool bEvicted = false;
    for (const auto& pConn : m_vConnections) {
        if (pConn->bEvicted || pConn->bInRequest) {
            continue;
        }
        const int64_t nLeft = pConn->nHeadSinceMs + nHeadMs - nNow;
        if (nLeft <= 0) {
            Evict(pConn.get());
            bEvicted = true;
        } else if (nNext < 0 || nLeft < nNext) {
            nNext = nLeft;
        }
    }
    if (bEvicted) {
        MHD_run(m_pDaemon);  // the connections just shut down go now
    }
    MHD_UNSIGNED_LONG_LONG nMs = 0;
    if (MHD_get_timeout(m_pDaemon, &nMs) == MHD_YES) {
        const int64_t nMhd = static_cast<int64_t>(std::min<MHD_UNSIGNED_LONG_LONG>(nMs, INT_MAX));
        nNext = nNext < 0 ? nMhd : std::min(nNext, nMhd);
    }
    // Whatever MHD reports, a connection it holds is looked at again within
    // a second (a time-out it forgot, one shut down here), and a paused
    // accept is tried again.
    if (!m_vConnections.empty()) {
        nNext = nNext < 0 ? 1000 : std::min<int64_t>(nNext, 1000);
    }
    if (m_nAcceptPausedUntilMs > nNow) {
        const int64_t nPause = m_nAcceptPausedUntilMs - nNow;
        nNext = nNext < 0 ? nPause : std::min(nNext, nPause);
    }
    m_nNextRunMs = nNext;
    m_nRunDueAtMs = nNext < 0 ? -1 : nNow + nNext;
}

bool CMetricsHttp::WantsListen() const {
    return NowMs() >= m_nAcceptPausedUntilMs;
}

bool CMetricsHttp::CheckServing() {
    if (m_pDaemon == nullptr) {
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
        if (pConn->bEvicted) {
            continue;
        }
        const auto it = m_mapPerAddress.find(pConn->strAddress);
        const unsigned nCount = it == m_mapPerAddress.end() ? 0 : it->second;
        bool bBetter = pBest == nullptr || nCount > nBestCount;
        if (!bBetter && nCount == nBestCount) {
            bBetter = pBest->bInRequest != pConn->bInRequest
                          ? pBest->bInRequest
                          : pConn->nHeadSinceMs < pBest->nHeadSinceMs;
        }
        if (bBetter) {
            pBest = pConn.get();
            nBestCount = nCount;
        }
    }
    return pBest;
}

void CMetricsHttp::Evict(CConnection* pConn) {
    // Shut down, not closed: the descriptor stays MHD's until it closes the
    // connection, which it does on the end of file this gives it.
    shutdown(pConn->fd, SHUT_RDWR);
    Uncount(pConn);
}

void CMetricsHttp::Uncount(CConnection* pConn) {
    pConn->bEvicted = true;
    --m_nLive;
    const auto it = m_mapPerAddress.find(pConn->strAddress);
    if (it != m_mapPerAddress.end() && --it->second == 0) {
        m_mapPerAddress.erase(it);
    }
}

CMetricsHttp::CConnection* CMetricsHttp::ConnectionOf(MHD_Connection* pConnection) {
    const MHD_ConnectionInfo* pInfo =
        MHD_get_connection_info(pConnection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return pInfo == nullptr ? nullptr : static_cast<CConnection*>(pInfo->socket_context);
}

void CMetricsHttp::OnConnection(void* pCls, MHD_Connection* pConnection, void** ppSocketContext,
                                MHD_ConnectionNotificationCode code) {
    auto* pServer = static_cast<CMetricsHttp*>(pCls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto pConn = std::make_unique<CConnection>();
        const MHD_ConnectionInfo* pFd =
            MHD_get_connection_info(pConnection, MHD_CONNECTION_INFO_CONNECTION_FD);
        const MHD_ConnectionInfo* pAddr =
            MHD_get_connection_info(pConnection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        pConn->fd = pFd != nullptr ? pFd->connect_fd : -1;
        pConn->strAddress = AddressKey(pAddr != nullptr ? pAddr->client_addr : nullptr);
        pConn->nHeadSinceMs = NowMs();
        ++pServer->m_nLive;
        ++pServer->m_mapPerAddress[pConn->strAddress];
        *ppSocketContext = pConn.get();
        pServer->m_vConnections.push_back(std::move(pConn));
        return;
    }
    auto* pConn = static_cast<CConnection*>(*ppSocketContext);
    auto& v = pServer->m_vConnections;
    const auto it =
        std::find_if(v.begin(), v.end(), [pConn](const auto& p) { return p.get() == pConn; });
    if (it == v.end()) {
        return;
    }
    if (!pConn->bEvicted) {
        pServer->Uncount(pConn);
    }
    v.erase(it);
    *ppSocketContext = nullptr;
}

void CMetricsHttp::OnCompleted(void* /*pCls*/, MHD_Connection* pConnection, void** /*ppReq*/,
                               MHD_RequestTerminationCode /*code*/) {
    // The answer is out: the next head's time starts now.
    if (CConnection* pConn = ConnectionOf(pConnection)) {
        pConn->bInRequest = false;
        pConn->nHeadSinceMs = NowMs();
    }
}

MHD_Result CMetricsHttp::OnRequest(void* pCls, MHD_Connection* pConnection, const char* pszUrl,
                                   const char* pszMethod, const char* /*pszVersion*/,
                                   const char* /*pszUpload*/, size_t* pUploadSize, void** ppReq) {
    auto* pServer = static_cast<CMetricsHttp*>(pCls);
    if (CConnection* pConn = ConnectionOf(pConnection)) {
        pConn->bInRequest = true;  // the head is in: its deadline is kept
    }
    const bool bGet = std::strcmp(pszMethod, MHD_HTTP_METHOD_GET) == 0;
    const bool bHead = std::strcmp(pszMethod, MHD_HTTP_METHOD_HEAD) == 0;
    // Refusals go on the first call, before any body is read: MHD then
    // closes the connection rather than read what the client still sends.
    if (!bGet && !bHead) {
        return Answer(pConnection, MHD_HTTP_METHOD_NOT_ALLOWED, kNotAllowed, kTextType,
                      "GET, HEAD");
    }
    if (std::strcmp(pszUrl, "/metrics") != 0) {
        return Answer(pConnection, MHD_HTTP_NOT_FOUND, kNotFound, kTextType);
    }
    // A scrape is answered on the second call, once MHD knows the request
    // has no body: an answer queued on the first call makes MHD close the
    // connection, where a scraper would keep it for the next scrape.
    const char* pszLength =
        MHD_lookup_connection_value(pConnection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if ((pszLength != nullptr && std::strcmp(pszLength, "0") != 0) ||
        MHD_lookup_connection_value(pConnection, MHD_HEADER_KIND,
                                    MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr) {
        return Answer(pConnection, MHD_HTTP_BAD_REQUEST, kBodyRefused, kTextType);
    }
    static char s_cSeen;
    if (*ppReq != &s_cSeen) {
        *ppReq = &s_cSeen;
        return MHD_YES;
    }
    if (*pUploadSize != 0) {
        return MHD_NO;  // a body the head did not announce: close
    }
    ++pServer->m_nPages;
    return Answer(pConnection, MHD_HTTP_OK, pServer->m_fnPage(), METRICS_CONTENT_TYPE);
}

#include "daemon/MetricsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "console/MetricsText.h"

namespace {

constexpr char kNotFound[] = "Not Found\n";
constexpr char kNotAllowed[] = "Method Not Allowed\n";
constexpr char kBodyRefused[] = "Bad Request: a GET of /metrics carries no body\n";
constexpr char kTextType[] = "text/plain; charset=utf-8";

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
            *pError = "expected [IPV6]:PORT";
            return false;
        }
        strHost = strText.substr(1, nClose - 1);
        strPort = strText.substr(nClose + 2);
        auto* pSin6 = reinterpret_cast<sockaddr_in6*>(&addr.addr);
        if (inet_pton(AF_INET6, strHost.c_str(), &pSin6->sin6_addr) != 1) {
            *pError = "'" + strHost + "' is no IPv6 address";
            return false;
        }
        pSin6->sin6_family = AF_INET6;
        addr.nLen = sizeof(sockaddr_in6);
    } else {
        const size_t nColon = strText.rfind(':');
        if (nColon == std::string::npos) {
            *pError = "expected ADDRESS:PORT";
            return false;
        }
        strHost = strText.substr(0, nColon);
        strPort = strText.substr(nColon + 1);
        auto* pSin = reinterpret_cast<sockaddr_in*>(&addr.addr);
        if (!ParseIPv4(strHost, &pSin->sin_addr)) {
            *pError = "'" + strHost +
                      "' is no IPv4 address (expected four numbers from 0 to 255 joined by "
                      "dots, or [IPV6])";
            return false;
        }
        pSin->sin_family = AF_INET;
        addr.nLen = sizeof(sockaddr_in);
    }
    uint16_t nPort = 0;
    if (!ParsePort(strPort, &nPort)) {
        *pError = "'" + strPort + "' is no port (expected a number from 1 to 65535)";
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

CMetricsServer::CMetricsServer(PageFn fnPage, CMetricsLimits limits)
    : m_fnPage(std::move(fnPage)), m_limits(limits) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &CMetricsServer::Run);
}

CMetricsServer::~CMetricsServer() {
    Stop();
}

bool CMetricsServer::Start(const CMetricsAddress& address, std::string* pError) {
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
    m_nPort = ntohs(nFamily == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

    // No MHD_USE_INTERNAL_POLLING_THREAD: MHD works only inside Run, on this
    // thread. Without MHD_USE_ERROR_LOG it writes nothing to standard error,
    // where a scanner's every malformed request would otherwise leave a line.
    const unsigned nFlags = MHD_USE_EPOLL | (nFamily == AF_INET6 ? MHD_USE_IPv6 : 0);
    m_pDaemon = MHD_start_daemon(
        nFlags, 0, nullptr, nullptr, &CMetricsServer::OnRequest, this, MHD_OPTION_LISTEN_SOCKET, fd,
        MHD_OPTION_CONNECTION_LIMIT, m_limits.nConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        m_limits.nPerAddress, MHD_OPTION_CONNECTION_MEMORY_LIMIT, m_limits.nConnectionBytes,
        MHD_OPTION_CONNECTION_TIMEOUT, m_limits.nIdleSeconds, MHD_OPTION_END);
    if (m_pDaemon == nullptr) {
        // Whether MHD closed fd on its way out is not said; leaving it open
        // is safe, closing a number another thread may hold by now is not.
        *pError = "the HTTP server could not start";
        m_nPort = 0;
        return false;
    }
    const MHD_DaemonInfo* pInfo = MHD_get_daemon_info(m_pDaemon, MHD_DAEMON_INFO_EPOLL_FD);
    if (pInfo == nullptr || pInfo->epoll_fd < 0) {
        Stop();
        *pError = "the HTTP server has no epoll descriptor";
        return false;
    }
    m_pNotifier = std::make_unique<QSocketNotifier>(pInfo->epoll_fd, QSocketNotifier::Read);
    connect(m_pNotifier.get(), &QSocketNotifier::activated, this, &CMetricsServer::Run);
    Run();
    return true;
}

void CMetricsServer::Stop() {
    m_timer.stop();
    m_pNotifier.reset();
    if (m_pDaemon != nullptr) {
        MHD_stop_daemon(m_pDaemon);  // closes the listening socket too
        m_pDaemon = nullptr;
    }
    m_nPort = 0;
}

void CMetricsServer::Run() {
    if (m_pDaemon == nullptr) {
        return;
    }
    MHD_run(m_pDaemon);
    MHD_UNSIGNED_LONG_LONG nMs = 0;
    if (MHD_get_timeout(m_pDaemon, &nMs) == MHD_YES) {
        m_timer.start(static_cast<int>(nMs < INT_MAX ? nMs : INT_MAX));
    } else {
        m_timer.stop();
    }
}

MHD_Result CMetricsServer::OnRequest(void* pCls, MHD_Connection* pConnection, const char* pszUrl,
                                     const char* pszMethod, const char* /*pszVersion*/,
                                     const char* /*pszUpload*/, size_t* pUploadSize, void** ppReq) {
    auto* pServer = static_cast<CMetricsServer*>(pCls);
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

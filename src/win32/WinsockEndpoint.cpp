#include "win32/WinsockEndpoint.h"

#include <vector>

#include "relay/RelayConstants.h"
#include "relay/RelayEngine.h"

namespace {

std::vector<CRelaySocket*>& Endpoints() {
    static std::vector<CRelaySocket*> s_vEndpoints;
    return s_vEndpoints;
}

LRESULT CALLBACK NotifyProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    if (nMsg == WM_SOCKET_NOTIFY) {
        const SOCKET hSocket = static_cast<SOCKET>(wParam);
        if (WSAGETSELECTEVENT(lParam) == FD_READ) {
            for (CRelaySocket* p : Endpoints()) {
                if (p->Handle() == hSocket) {
                    p->OnReceive();
                    break;
                }
            }
        }
        return 0;
    }
    return DefWindowProcW(hWnd, nMsg, wParam, lParam);
}

}  // namespace

HWND NotificationWindow() {
    static HWND s_hWnd = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = NotifyProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"LanvoySocketNotify";
        RegisterClassW(&wc);
        return CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               wc.hInstance, nullptr);
    }();
    return s_hWnd;
}

void RegisterEndpoint(CRelaySocket* pEndpoint) {
    Endpoints().push_back(pEndpoint);
}

void UnregisterEndpoint(CRelaySocket* pEndpoint) {
    auto& v = Endpoints();
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (*it == pEndpoint) {
            v.erase(it);
            return;
        }
    }
}

bool CWinsockLayer::Startup() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
        return false;
    }
    if (data.wVersion != MAKEWORD(1, 1)) {
        WSACleanup();
        return false;
    }
    return NotificationWindow() != nullptr;
}

bool CRelaySocket::Create(uint16_t nPort) {
    if (m_hSocket != INVALID_SOCKET) {
        return false;
    }
    m_hSocket = socket(AF_INET, SOCK_DGRAM, 0);
    if (m_hSocket == INVALID_SOCKET) {
        return false;
    }
    // Exclusive use: no other socket may share the port (nor take it over).
    BOOL bExclusive = TRUE;
    setsockopt(m_hSocket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&bExclusive), sizeof bExclusive);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_ANY);
    sin.sin_port = htons(nPort);
    if (bind(m_hSocket, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == SOCKET_ERROR) {
        closesocket(m_hSocket);
        m_hSocket = INVALID_SOCKET;
        return false;
    }
    const int nBytes = RECEIVE_BUFFER_BYTES;
    setsockopt(m_hSocket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&nBytes),
               sizeof nBytes);
    sockaddr_in bound{};
    int nLen = sizeof bound;
    getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&bound), &nLen);
    m_nPort = ntohs(bound.sin_port);
    RegisterEndpoint(this);
    // The six events of the class library's sockets; only reads lead anywhere.
    if (WSAAsyncSelect(m_hSocket, NotificationWindow(), WM_SOCKET_NOTIFY,
                       FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE) != 0) {
        Close();
        return false;
    }
    return true;
}

bool CRelaySocket::AllowBroadcast() {
    const int nOn = 1;
    return m_hSocket != INVALID_SOCKET &&
           setsockopt(m_hSocket, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&nOn),
                      sizeof nOn) != SOCKET_ERROR;
}

void CRelaySocket::Close() {
    if (m_hSocket != INVALID_SOCKET) {
        WSAAsyncSelect(m_hSocket, NotificationWindow(), 0, 0);
        closesocket(m_hSocket);
        m_hSocket = INVALID_SOCKET;
        m_nPort = 0;
        UnregisterEndpoint(this);
        // Notifications for the closed socket that are still queued find no
        // endpoint with its handle and are dropped.
    }
}

int CRelaySocket::ReceiveFrom(void* pBuf, int nSize, uint32_t* pAddr, uint16_t* pPort) {
    if (m_hSocket == INVALID_SOCKET) {
        return RELAY_SOCKET_ERROR;
    }
    sockaddr_in sin{};
    int nLen = sizeof sin;
    const int n = recvfrom(m_hSocket, static_cast<char*>(pBuf), nSize, 0,
                           reinterpret_cast<sockaddr*>(&sin), &nLen);
    if (n == SOCKET_ERROR) {
        return RELAY_SOCKET_ERROR;  // WSAEMSGSIZE for an over-long datagram, dropped
    }
    *pAddr = ntohl(sin.sin_addr.s_addr);
    *pPort = ntohs(sin.sin_port);
    return n;
}

int CRelaySocket::SendTo(const void* pBuf, int nLen, uint32_t nAddr, uint16_t nPort) {
    if (m_hSocket == INVALID_SOCKET) {
        return RELAY_SOCKET_ERROR;
    }
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(nAddr);
    sin.sin_port = htons(nPort);
    const int n = sendto(m_hSocket, static_cast<const char*>(pBuf), nLen, 0,
                         reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    return n == SOCKET_ERROR ? RELAY_SOCKET_ERROR : n;
}

void CRelaySocket::OnReceive() {
    if (m_pOwner != nullptr) {
        m_pOwner->OnSocketReceive(this);
    } else {
        // Nobody reads: drop the datagram rather than leave it waiting.
        char aDrop[RECV_BUFFER_SIZE];
        uint32_t nAddr;
        uint16_t nPort;
        ReceiveFrom(aDrop, sizeof aDrop, &nAddr, &nPort);
    }
    // Winsock posts FD_READ again after a read while datagrams remain; not
    // every implementation does (Wine posts only on arrival), so ask for the
    // next read ourselves while one is waiting. A notification too many
    // only makes a receive that finds nothing, which changes nothing.
    if (m_hSocket != INVALID_SOCKET) {
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(m_hSocket, &fds);
        timeval tv{0, 0};
        if (select(0, &fds, nullptr, nullptr, &tv) == 1) {
            PostMessageW(NotificationWindow(), WM_SOCKET_NOTIFY, static_cast<WPARAM>(m_hSocket),
                         WSAMAKESELECTREPLY(FD_READ, 0));
        }
    }
}

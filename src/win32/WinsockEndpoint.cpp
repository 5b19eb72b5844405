#include "win32/WinsockEndpoint.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The six events of the class library's sockets; only reads lead anywhere.
constexpr long EVENT_MASK = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

std::vector<CRelaySocket*>& Endpoints() {
    static std::vector<CRelaySocket*> s_vEndpoints;
    return s_vEndpoints;
}

// What the sends of the current batch may still wait for a full send
// buffer, in milliseconds; sends outside any batch start afresh each time.
int s_nBatchDepth = 0;
int s_nSendWaitLeftMs = CRelaySocket::SEND_WAIT_MS;

LRESULT CALLBACK NotifyProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    if (nMsg == WM_SOCKET_NOTIFY) {
        if (WSAGETSELECTEVENT(lParam) == FD_READ) {
            const SOCKET hSocket = static_cast<SOCKET>(wParam);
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

CRelaySocket::CRelaySocket() : m_pIn(std::make_unique<CSlots>()) {}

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
    if (WSAAsyncSelect(m_hSocket, NotificationWindow(), WM_SOCKET_NOTIFY, EVENT_MASK) != 0) {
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
        m_nSlots = m_nNext = 0;
        UnregisterEndpoint(this);
        // Notifications for the closed socket that are still queued find no
        // endpoint with its handle and are dropped.
    }
}

int CRelaySocket::ReceiveFrom(void* pBuf, int nSize, uint32_t* pAddr, uint16_t* pPort) {
    if (m_hSocket == INVALID_SOCKET || nSize < 0) {
        return RELAY_SOCKET_ERROR;
    }
    if (m_nNext < m_nSlots) {
        const int i = m_nNext++;
        const int nLen = m_pIn->anLen[i];
        if (nLen == RELAY_SOCKET_ERROR || nLen > nSize) {
            return RELAY_SOCKET_ERROR;
        }
        std::memcpy(pBuf, m_pIn->aData[i], static_cast<size_t>(nLen));
        *pAddr = m_pIn->anAddr[i];
        *pPort = m_pIn->anPort[i];
        return nLen;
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

int CRelaySocket::ReadBatch() {
    // Windows posts FD_READ again after each receive that leaves data
    // waiting, so a batch read with the read event on would queue one
    // message per datagram, each of which would read a batch of its own.
    // The events are off while the batch is read.
    WSAAsyncSelect(m_hSocket, NotificationWindow(), 0, 0);
    int n = 0;
    for (int nTries = 0; n < BATCH && nTries < 2 * BATCH; ++nTries) {
        sockaddr_in sin{};
        int nLen = sizeof sin;
        const int nGot = recvfrom(m_hSocket, m_pIn->aData[n], RECV_BUFFER_SIZE, 0,
                                  reinterpret_cast<sockaddr*>(&sin), &nLen);
        if (nGot != SOCKET_ERROR) {
            m_pIn->anLen[n] = nGot;
            m_pIn->anAddr[n] = ntohl(sin.sin_addr.s_addr);
            m_pIn->anPort[n] = ntohs(sin.sin_port);
            ++n;
            continue;
        }
        const int nError = WSAGetLastError();
        if (nError == WSAEMSGSIZE) {
            m_pIn->anLen[n++] = RELAY_SOCKET_ERROR;  // the over-long datagram is gone
        } else if (nError != WSAECONNRESET && nError != WSAENETRESET) {
            break;  // WSAEWOULDBLOCK: nothing more waits (or the socket failed)
        }
        // A reset is Windows' report of an ICMP error to an earlier send;
        // it took no datagram with it.
    }
    // On again: if data still waits (the batch stopped at its bound), FD_READ
    // is posted at once, as for any event that has already happened when the
    // events are set. Windows documents this; Wine, which posts FD_READ
    // neither after a receive nor otherwise but on arrival, does it too, so
    // nothing more is needed to read the rest. FD_WRITE comes too and leads
    // nowhere.
    WSAAsyncSelect(m_hSocket, NotificationWindow(), WM_SOCKET_NOTIFY, EVENT_MASK);
    return n;
}

void CRelaySocket::OnReceive() {
    if (m_hSocket == INVALID_SOCKET || m_nSlots > 0) {
        return;  // closed, or a batch of this endpoint is being handed out
    }
    m_nSlots = ReadBatch();
    m_nNext = 0;
    if (m_nSlots == 0) {
        return;
    }
    if (s_nBatchDepth++ == 0) {
        s_nSendWaitLeftMs = SEND_WAIT_MS;
    }
    if (m_pListener != nullptr) {
        m_pListener->OnBatchOpen();
    }
    while (m_nNext < m_nSlots && m_hSocket != INVALID_SOCKET) {
        const int nBefore = m_nNext;
        if (m_pOwner != nullptr) {
            m_pOwner->OnSocketReceive(this);
        }
        if (m_nNext == nBefore) {
            ++m_nNext;  // nobody read it: dropped
        }
    }
    m_nSlots = m_nNext = 0;
    --s_nBatchDepth;
    if (m_pListener != nullptr) {
        m_pListener->OnBatchClose();
    }
}

int CRelaySocket::SendTo(const void* pBuf, int nLen, uint32_t nAddr, uint16_t nPort) {
    if (m_hSocket == INVALID_SOCKET) {
        return RELAY_SOCKET_ERROR;
    }
    if (s_nBatchDepth == 0) {
        s_nSendWaitLeftMs = SEND_WAIT_MS;
    }
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(nAddr);
    sin.sin_port = htons(nPort);
    for (;;) {
        const int n = sendto(m_hSocket, static_cast<const char*>(pBuf), nLen, 0,
                             reinterpret_cast<sockaddr*>(&sin), sizeof sin);
        if (n != SOCKET_ERROR) {
            return n;
        }
        const int nError = WSAGetLastError();
        if ((nError != WSAEWOULDBLOCK && nError != WSAENOBUFS) ||
            !WaitWritable(s_nSendWaitLeftMs)) {
            return RELAY_SOCKET_ERROR;
        }
    }
}

bool CRelaySocket::WaitWritable(int nMs) {
    if (nMs <= 0) {
        return false;
    }
    LARGE_INTEGER nFreq, nStart, nEnd;
    QueryPerformanceFrequency(&nFreq);
    QueryPerformanceCounter(&nStart);
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(m_hSocket, &fds);
    timeval tv{0, nMs * 1000};
    const int nReady = select(0, nullptr, &fds, nullptr, &tv);
    QueryPerformanceCounter(&nEnd);
    // A wait spends at least a millisecond, so that a buffer that keeps
    // saying "writable" but takes nothing cannot make a send spin.
    const long long nSpent = (nEnd.QuadPart - nStart.QuadPart) * 1000 / nFreq.QuadPart;
    s_nSendWaitLeftMs -= static_cast<int>(std::max<long long>(1, std::min<long long>(nSpent, nMs)));
    return nReady == 1;
}

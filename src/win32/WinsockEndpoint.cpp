#include "win32/WinsockEndpoint.h"

#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Only reads lead anywhere: a datagram socket's FD_WRITE would be one more
// message per batch (Windows posts it whenever the events are set again and
// the socket can send), and the others never come for UDP.
constexpr long EVENT_MASK = FD_READ;

// Not in every mingw-w64 header: the switch for a datagram socket's reports
// of ICMP port-unreachable errors, as WSAECONNRESET on its next receive.
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

std::vector<CWinsockEndpoint*>& Endpoints() {
    static std::vector<CWinsockEndpoint*> s_vEndpoints;
    return s_vEndpoints;
}

// Room for one IP_PKTINFO control message.
constexpr size_t CONTROL_BYTES = 64;

template <typename Fn>
Fn ExtensionFunction(SOCKET hSocket, GUID guid) {
    Fn pfn = nullptr;
    DWORD nBytes = 0;
    if (WSAIoctl(hSocket, SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof guid, &pfn, sizeof pfn,
                 &nBytes, nullptr, nullptr) == SOCKET_ERROR) {
        return nullptr;
    }
    return pfn;
}

// What the sends of the current batch may still wait for a full send
// buffer, in milliseconds; sends outside any batch start afresh each time.
int s_nBatchDepth = 0;
int s_nSendWaitLeftMs = CWinsockEndpoint::SEND_WAIT_MS;

LRESULT CALLBACK NotifyProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    if (nMsg == WM_SOCKET_NOTIFY) {
        if (WSAGETSELECTEVENT(lParam) == FD_READ) {
            const SOCKET hSocket = static_cast<SOCKET>(wParam);
            for (CWinsockEndpoint* p : Endpoints()) {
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

void RegisterEndpoint(CWinsockEndpoint* pEndpoint) {
    Endpoints().push_back(pEndpoint);
}

void UnregisterEndpoint(CWinsockEndpoint* pEndpoint) {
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
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return false;
    }
    if (data.wVersion != MAKEWORD(2, 2)) {
        WSACleanup();
        return false;
    }
    return NotificationWindow() != nullptr;
}

CWinsockEndpoint::CWinsockEndpoint() : m_pIn(std::make_unique<CSlots>()) {}

CWinsockEndpoint::~CWinsockEndpoint() {
    Close();
}

bool CWinsockEndpoint::Create(uint16_t nPort) {
    if (m_hSocket != INVALID_SOCKET) {
        return false;
    }
    m_hSocket = socket(AF_INET, SOCK_DGRAM, 0);
    if (m_hSocket == INVALID_SOCKET) {
        return false;
    }
    // Exclusive use: no other socket may share the port (nor take it over).
    // Without it another program could bind the same port beside the relay
    // and take its datagrams, so an endpoint that cannot have it does not
    // open.
    BOOL bExclusive = TRUE;
    if (setsockopt(m_hSocket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&bExclusive), sizeof bExclusive) == SOCKET_ERROR) {
        closesocket(m_hSocket);
        m_hSocket = INVALID_SOCKET;
        return false;
    }
    // An ICMP port-unreachable for an earlier send would otherwise surface
    // as WSAECONNRESET on a later receive of this unconnected socket; the
    // batch read still steps over one where the switch is missing (see
    // ReadBatch). The socket is never connected to the server, as the Linux
    // endpoint's is: Wine takes the first ICMP error that a connected
    // datagram socket reports for a broken connection and never watches the
    // socket again, so a server restarted once would end all answers.
    BOOL bReports = FALSE;
    DWORD nIgnored = 0;
    WSAIoctl(m_hSocket, SIO_UDP_CONNRESET, &bReports, sizeof bReports, nullptr, 0, &nIgnored,
             nullptr, nullptr);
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
    int nGranted = 0;
    int nGrantedLen = sizeof nGranted;
    m_nReceiveBuffer = getsockopt(m_hSocket, SOL_SOCKET, SO_RCVBUF,
                                  reinterpret_cast<char*>(&nGranted), &nGrantedLen) == 0
                           ? nGranted
                           : 0;
    sockaddr_in bound{};
    int nLen = sizeof bound;
    getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&bound), &nLen);
    m_nPort = ntohs(bound.sin_port);
    if (m_nPort == SERVER_PORT || m_bLearns) {
        LearnClientInterfaces();
    }
    RegisterEndpoint(this);
    if (WSAAsyncSelect(m_hSocket, NotificationWindow(), WM_SOCKET_NOTIFY, EVENT_MASK) != 0) {
        Close();
        return false;
    }
    return true;
}

bool CWinsockEndpoint::AllowBroadcast() {
    const int nOn = 1;
    return m_hSocket != INVALID_SOCKET &&
           setsockopt(m_hSocket, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&nOn),
                      sizeof nOn) != SOCKET_ERROR;
}

void CWinsockEndpoint::Close() {
    if (m_hSocket != INVALID_SOCKET) {
        WSAAsyncSelect(m_hSocket, NotificationWindow(), 0, 0);
        closesocket(m_hSocket);
        m_hSocket = INVALID_SOCKET;
        m_nPort = 0;
        m_nReceiveBuffer = 0;
        m_handout.Clear();
        m_pfnRecvMsg = nullptr;
        m_nLeavingIf = 0;
        m_clientInterfaces.Clear();
        UnregisterEndpoint(this);
        // Notifications for the closed socket that are still queued find no
        // endpoint with its handle and are dropped.
    }
}

void CWinsockEndpoint::LearnClientInterfaces() {
    m_bLearns = true;
    if (m_hSocket == INVALID_SOCKET || m_pfnRecvMsg != nullptr) {
        return;
    }
    const DWORD nOn = 1;
    if (setsockopt(m_hSocket, IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&nOn),
                   sizeof nOn) == SOCKET_ERROR) {
        return;
    }
    m_pfnRecvMsg = ExtensionFunction<LPFN_WSARECVMSG>(m_hSocket, WSAID_WSARECVMSG);
}

int CWinsockEndpoint::ReadOne(char* pBuf, int nSize, uint32_t* pAddr, uint16_t* pPort,
                              uint32_t* pIfIndex) {
    sockaddr_in sin{};
    *pIfIndex = 0;
    int n;
    if (m_pfnRecvMsg != nullptr) {
        alignas(WSACMSGHDR) char aControl[CONTROL_BYTES];
        WSABUF buf{static_cast<ULONG>(nSize), pBuf};
        WSAMSG msg{};
        msg.name = reinterpret_cast<sockaddr*>(&sin);
        msg.namelen = sizeof sin;
        msg.lpBuffers = &buf;
        msg.dwBufferCount = 1;
        msg.Control.buf = aControl;
        msg.Control.len = sizeof aControl;
        DWORD nGot = 0;
        if (m_pfnRecvMsg(m_hSocket, &msg, &nGot, nullptr, nullptr) == SOCKET_ERROR) {
            return SOCKET_ERROR;
        }
        if ((msg.dwFlags & MSG_TRUNC) != 0) {
            WSASetLastError(WSAEMSGSIZE);  // as recvfrom reports a cut datagram
            return SOCKET_ERROR;
        }
        n = static_cast<int>(nGot);
        for (WSACMSGHDR* pCmsg = WSA_CMSG_FIRSTHDR(&msg); pCmsg != nullptr;
             pCmsg = WSA_CMSG_NXTHDR(&msg, pCmsg)) {
            if (pCmsg->cmsg_level == IPPROTO_IP && pCmsg->cmsg_type == IP_PKTINFO &&
                pCmsg->cmsg_len >= WSA_CMSG_LEN(sizeof(IN_PKTINFO))) {
                IN_PKTINFO info;
                std::memcpy(&info, WSA_CMSG_DATA(pCmsg), sizeof info);
                *pIfIndex = info.ipi_ifindex;
                break;
            }
        }
    } else {
        int nLen = sizeof sin;
        n = recvfrom(m_hSocket, pBuf, nSize, 0, reinterpret_cast<sockaddr*>(&sin), &nLen);
        if (n == SOCKET_ERROR) {
            return SOCKET_ERROR;
        }
    }
    *pAddr = ntohl(sin.sin_addr.s_addr);
    *pPort = ntohs(sin.sin_port);
    return n;
}

int CWinsockEndpoint::ReceiveFrom(void* pBuf, int nSize, uint32_t* pAddr, uint16_t* pPort) {
    m_nArrivalIf = 0;
    if (m_hSocket == INVALID_SOCKET || nSize < 0) {
        return RELAY_SOCKET_ERROR;
    }
    if (const int i = m_handout.TakeNext(); i >= 0) {
        const int nLen = m_pIn->anLen[i];
        if (nLen < 0 || nLen > nSize) {
            return RELAY_TOO_LONG;
        }
        std::memcpy(pBuf, m_pIn->aData[i], static_cast<size_t>(nLen));
        *pAddr = m_pIn->anAddr[i];
        *pPort = m_pIn->anPort[i];
        m_nArrivalIf = m_pIn->anIfIndex[i];
        if (nLen > 0) {
            m_clientInterfaces.OnDatagram(m_nArrivalIf, *pAddr, *pPort);
        }
        return nLen;
    }
    uint32_t nIfIndex = 0;
    const int n = ReadOne(static_cast<char*>(pBuf), nSize, pAddr, pPort, &nIfIndex);
    if (n == SOCKET_ERROR) {
        // An over-long datagram is gone; anything else read nothing.
        return WSAGetLastError() == WSAEMSGSIZE ? RELAY_TOO_LONG : RELAY_SOCKET_ERROR;
    }
    m_nArrivalIf = nIfIndex;
    if (n > 0) {
        m_clientInterfaces.OnDatagram(nIfIndex, *pAddr, *pPort);
    }
    return n;
}

int CWinsockEndpoint::ReadBatch() {
    // Windows posts FD_READ again after each receive that leaves data
    // waiting, so a batch read with the read event on would queue one
    // message per datagram, each of which would read a batch of its own.
    // The first datagram is read with the event on all the same: after it
    // the socket is asked whether more waits (FIONREAD, one request to
    // Wine's server), and where none does, as at any rate that the relay
    // keeps up with, the batch is that one datagram and the events are left
    // alone (turning them off and on costs Wine four requests, a receive
    // that finds nothing two). Where more waits, the events are off while
    // the rest is read, until a receive finds nothing (once a batch, where
    // asking would cost a request for every datagram), and the one FD_READ
    // that the first receive may have posted reads nothing later.
    int n = 0;
    bool bEventsOff = false;
    for (int nTries = 0; n < BATCH && nTries < 2 * BATCH; ++nTries) {
        const int nGot = ReadOne(m_pIn->aData[n], RECV_BUFFER_SIZE, &m_pIn->anAddr[n],
                                 &m_pIn->anPort[n], &m_pIn->anIfIndex[n]);
        if (nGot != SOCKET_ERROR) {
            m_pIn->anLen[n++] = nGot;
        } else if (const int nError = WSAGetLastError(); nError == WSAEMSGSIZE) {
            m_pIn->anLen[n++] = RELAY_TOO_LONG;  // the over-long datagram is gone
        } else if (nError != WSAECONNRESET && nError != WSAENETRESET && nError != WSAECONNREFUSED) {
            break;  // WSAEWOULDBLOCK: nothing more waits (or the socket failed)
        }
        // (A reset or a refusal is the report of an ICMP error to an earlier
        // send; it took no datagram with it.)
        if (!bEventsOff) {
            if (!MoreWaiting()) {
                break;
            }
            WSAAsyncSelect(m_hSocket, NotificationWindow(), 0, 0);
            bEventsOff = true;
        }
    }
    // On again: if data still waits (the batch stopped at its bound), FD_READ
    // is posted at once, as for any event that has already happened when the
    // events are set. Windows documents this. Wine, which posts FD_READ when
    // a datagram arrives but not after a receive, does this too (the
    // endpoint's backlog test shows it), so the rest is read without any
    // notification of our own.
    if (bEventsOff) {
        WSAAsyncSelect(m_hSocket, NotificationWindow(), WM_SOCKET_NOTIFY, EVENT_MASK);
    }
    return n;
}

bool CWinsockEndpoint::MoreWaiting() const {
    // A datagram socket's FIONREAD is the size of what waits: 0 when nothing
    // does (or only an empty datagram, whose FD_READ comes all the same).
    // Where the socket cannot tell, the batch reads on until nothing comes.
    u_long nWaiting = 0;
    return ioctlsocket(m_hSocket, FIONREAD, &nWaiting) != 0 || nWaiting > 0;
}

void CWinsockEndpoint::OnReceive() {
    if (m_hSocket == INVALID_SOCKET || m_handout.IsBusy()) {
        return;  // closed, or a batch of this endpoint is being handed out
    }
    const int nRead = ReadBatch();
    if (nRead == 0) {
        return;
    }
    if (s_nBatchDepth++ == 0) {
        s_nSendWaitLeftMs = SEND_WAIT_MS;
    }
    m_handout.HandOut(nRead, this, m_pOwner, m_batchLink.Get());
    --s_nBatchDepth;
}

int CWinsockEndpoint::SendTo(const void* pBuf, int nLen, uint32_t nAddr, uint16_t nPort) {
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
    if (nAddr != RELAY_BROADCAST_ADDR || m_clientInterfaces.IsEmpty()) {
        SetLeavingInterface(0);
        const int n = SendOne(pBuf, nLen, sin);
        return n == SOCKET_ERROR ? RELAY_SOCKET_ERROR : n;
    }
    // A limited broadcast leaves by every interface that clients are on. A
    // copy of the set: a failed send takes its interface out of it.
    const std::vector<uint32_t> vIndices = m_clientInterfaces.Indices();
    int nResult = RELAY_SOCKET_ERROR;
    for (const uint32_t nIfIndex : vIndices) {
        m_clientInterfaces.CountCopy(nIfIndex);
        const int n = SetLeavingInterface(nIfIndex) ? SendOne(pBuf, nLen, sin) : SOCKET_ERROR;
        if (n != SOCKET_ERROR) {
            nResult = n;
        } else if (char aName[IF_NAMESIZE + 1]; if_indextoname(nIfIndex, aName) == nullptr) {
            // Gone for good; an interface made anew in its place has a new
            // index, learnt from its first request. A link that is merely
            // down keeps its place and serves again once it is up.
            m_clientInterfaces.Forget(nIfIndex);
        }
    }
    return nResult;
}

void CWinsockEndpoint::AddStats(ERelayEndpointIndex eIndex, CRelayStats* pStats) const {
    pStats->aReceiveBufferBytes[eIndex] = static_cast<uint64_t>(std::max(m_nReceiveBuffer, 0));
    m_clientInterfaces.AddCopies(pStats);
}

int CWinsockEndpoint::SendOne(const void* pBuf, int nLen, const sockaddr_in& sin) {
    for (;;) {
        const int n = sendto(m_hSocket, static_cast<const char*>(pBuf), nLen, 0,
                             reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
        if (n != SOCKET_ERROR) {
            return n;
        }
        const int nError = WSAGetLastError();
        if ((nError != WSAEWOULDBLOCK && nError != WSAENOBUFS) ||
            !WaitWritable(s_nSendWaitLeftMs)) {
            WSASetLastError(nError);
            return SOCKET_ERROR;
        }
    }
}

bool CWinsockEndpoint::SetLeavingInterface(uint32_t nIfIndex) {
    // Kept between sends, so that a host with one client interface sets it
    // once, not twice for every answer.
    if (nIfIndex == m_nLeavingIf) {
        return true;
    }
    // The option takes the index in network byte order; 0 puts the
    // system's own choice back.
    const DWORD nValue = htonl(nIfIndex);
    if (setsockopt(m_hSocket, IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<const char*>(&nValue),
                   sizeof nValue) == SOCKET_ERROR) {
        return false;
    }
    m_nLeavingIf = nIfIndex;
    return true;
}

bool CWinsockEndpoint::WaitWritable(int nMs) {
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

// CRelaySocket for Windows: one relay endpoint over a Winsock datagram
// socket, bound without address reuse, with SO_BROADCAST, and readiness
// delivered through WSAAsyncSelect as window messages to a hidden window on
// the GUI thread. Each read notification reads one datagram; Winsock posts
// the notification again while datagrams remain queued. A datagram longer
// than the buffer makes recvfrom fail with WSAEMSGSIZE and is dropped.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "relay/RelayStartup.h"

class CRelayEngine;

class CRelaySocket : public IOpenableEndpoint {
public:
    CRelaySocket() = default;
    ~CRelaySocket() override { Close(); }
    CRelaySocket(const CRelaySocket&) = delete;
    CRelaySocket& operator=(const CRelaySocket&) = delete;

    void SetOwner(CRelayEngine* pOwner) { m_pOwner = pOwner; }

    bool Create(uint16_t nPort) override;
    bool AllowBroadcast() override;
    void Close() override;
    int ReceiveFrom(void* pBuf, int nSize, uint32_t* pAddr, uint16_t* pPort) override;
    int SendTo(const void* pBuf, int nLen, uint32_t nAddr, uint16_t nPort) override;
    uint16_t LocalPort() const override { return m_nPort; }

    SOCKET Handle() const { return m_hSocket; }
    // A read notification for this endpoint.
    void OnReceive();

    static constexpr int RECEIVE_BUFFER_BYTES = 4 << 20;

private:
    CRelayEngine* m_pOwner = nullptr;
    SOCKET m_hSocket = INVALID_SOCKET;
    uint16_t m_nPort = 0;
};

// Winsock 1.1 for the process, and the hidden window that receives the
// endpoints' notifications.
class CWinsockLayer : public ISocketLayer {
public:
    bool Startup() override;
};

// Registers an endpoint with the hidden notification window; the endpoints
// must outlive their registration.
void RegisterEndpoint(CRelaySocket* pEndpoint);
void UnregisterEndpoint(CRelaySocket* pEndpoint);
HWND NotificationWindow();
inline constexpr UINT WM_SOCKET_NOTIFY = WM_APP + 1;

// Opening and closing the relay's two endpoints, with the start-up lines
// that tell the operator what runs. The steps, in order; each runs only when
// every earlier one succeeded, and a failure logs its one line and ends the
// opening (what opened stays open, nothing is retried later):
//
//   1. start the socket layer             "初始化 Socket 出错!"
//   2. open the client side on 9920       "构建 Socket 9920 出错, 可能端口已被占用!"
//   3. allow broadcasts on it             "设置 BROADCAST 9920 属性出错!"
//   4. log the client side's readiness (which line depends on whether a
//      server address is set)
//   5. open the server side on 9921       "构建 Socket 9921 出错, ..."
//   6. allow broadcasts on it             "设置 BROADCAST 9921 属性出错!"
//   7. log "已就绪...,等待服务端中转请求!" and report success
//
// After the steps, whatever their outcome, one more line says so when an
// endpoint that opened was granted a smaller kernel receive buffer than it
// asked for (the system's cap, net.core.rmem_max on Linux), with the
// smallest size granted: bursts are then lost before the relay sees them.
//
// Closing closes the client side, then the server side.
#pragma once

#include <cstdint>
#include <string>

#include "relay/RelayBatch.h"
#include "relay/RelayInterfaces.h"
#include "relay/RelayStats.h"

// The process's socket layer (Winsock on Windows; nothing to start on POSIX).
class ISocketLayer {
public:
    virtual ~ISocketLayer() = default;
    virtual bool Startup() = 0;
};

// An endpoint that can be opened and closed.
class IOpenableEndpoint : public IRelayEndpoint {
public:
    // Creates an IPv4 datagram socket bound to nPort on all local addresses,
    // with no address sharing: a port another socket holds makes it fail.
    // A socket whose bind failed is closed again.
    virtual bool Create(uint16_t nPort) = 0;
    // Sets SO_BROADCAST.
    virtual bool AllowBroadcast() = 0;
    // Closes the endpoint if it is open; nothing otherwise.
    virtual void Close() = 0;

    // The kernel receive buffer the open endpoint asked for, and the size it
    // was granted, in the same unit. 0 and 0 for an endpoint that asks for
    // none (or is not open): then nothing is reported.
    virtual int ReceiveBufferAsked() const { return 0; }
    virtual int ReceiveBufferGranted() const { return 0; }

    // Adds what only the endpoint counts to *pStats, as endpoint eIndex:
    // datagrams the kernel dropped before they were read (where the system
    // tells), and the answer copies sent per client interface. Call on the
    // endpoint's thread. The default adds nothing.
    virtual void AddStats(ERelayEndpointIndex eIndex, CRelayStats* pStats) const {
        static_cast<void>(eIndex);
        static_cast<void>(pStats);
    }

    // Whom the endpoint hands its datagrams to, and the batch it opens
    // around each wake-up's datagrams and queues its sends in while that is
    // open. Set before the endpoint opens; neither is owned, and the owner
    // must outlive the endpoint's open time. The defaults do nothing, for
    // endpoints (test fakes) that are driven by hand.
    virtual void SetOwner(IDatagramOwner* pOwner) { static_cast<void>(pOwner); }
    virtual void SetBatch(CRelayBatch* pBatch) { static_cast<void>(pBatch); }
};

// Runs steps 1 to 7. True after complete success, false at the first failure.
bool OpenRelayEndpoints(ISocketLayer* pLayer, IOpenableEndpoint* pClient,
                        IOpenableEndpoint* pServer, const std::string& strServerIP,
                        IRelayLog* pLog);

void CloseRelayEndpoints(IOpenableEndpoint* pClient, IOpenableEndpoint* pServer);

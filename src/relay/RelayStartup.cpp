/*
 * Brings up the client side and then the server side, stopping at the first step that fails, and
 * afterwards compares the receive buffers of both endpoints. Progress and failures go to the log,
 * while the caller gets only success or failure. Nothing is closed on failure, so the caller uses
 * CloseRelayEndpoints after a partial opening too.
 */
#include "relay/RelayStartup.h"

#include "relay/Format.h"
#include "relay/RelayConstants.h"
#include "relay/RelayTexts.h"

namespace {

// Steps 2-3 or 5-6: one endpoint opened on nPort and allowed to broadcast.
bool OpenEndpoint(IOpenableEndpoint* pEndpoint, uint16_t nPort, IRelayLog* pLog) {
    if (!pEndpoint->Create(nPort)) {
        pLog->AddLog(FormatText(TEXT_SOCKET_CREATE_FAILED, nPort));
        return false;
    }
    if (!pEndpoint->AllowBroadcast()) {
        pLog->AddLog(FormatText(TEXT_BROADCAST_FAILED, nPort));
        return false;
    }
    return true;
}

bool OpenSteps(ISocketLayer* pLayer, IOpenableEndpoint* pClient, IOpenableEndpoint* pServer,
               const std::string& strServerIP, IRelayLog* pLog) {
    if (!pLayer->Startup()) {
        pLog->AddLog(TEXT_SOCKET_INIT_FAILED);
        return false;
    }
    // The port constants name the opposite side: the client-facing endpoint binds SERVER_PORT and
    // the server-facing one CLIENT_PORT.
    if (!OpenEndpoint(pClient, SERVER_PORT, pLog)) {
        return false;
    }
    pLog->AddLog(strServerIP.empty() ? TEXT_READY_NO_SERVER : TEXT_READY_CLIENT);
    if (!OpenEndpoint(pServer, CLIENT_PORT, pLog)) {
        return false;
    }
    pLog->AddLog(TEXT_READY_SERVER);
    return true;
}

// A buffer smaller than asked loses bursts before the relay sees them, with
// no other sign: the operator hears of it once, with what to raise.
void ReportReceiveBuffers(const IOpenableEndpoint* pClient, const IOpenableEndpoint* pServer,
                          IRelayLog* pLog) {
    // nAsked stays 0 until an endpoint with a short buffer is found, so it also tells whether
    // there is anything to report. With 300000 granted on one side and 212992 on the other, the
    // second replaces the first and one line names 212992.
    int nAsked = 0;
    int nGranted = 0;
    for (const IOpenableEndpoint* p : {pClient, pServer}) {
        if (p->ReceiveBufferAsked() > 0 && p->ReceiveBufferGranted() < p->ReceiveBufferAsked() &&
            (nAsked == 0 || p->ReceiveBufferGranted() < nGranted)) {
            nAsked = p->ReceiveBufferAsked();
            nGranted = p->ReceiveBufferGranted();
        }
    }
    if (nAsked > 0) {
        pLog->AddLog(FormatText(TEXT_RECEIVE_BUFFER_SMALL, nGranted, nAsked));
    }
}

}  // namespace

bool OpenRelayEndpoints(ISocketLayer* pLayer, IOpenableEndpoint* pClient,
                        IOpenableEndpoint* pServer, const std::string& strServerIP,
                        IRelayLog* pLog) {
    // The result is held back so that the buffer report also runs after a failed step, when one
    // endpoint may already be open.
    const bool bOpen = OpenSteps(pLayer, pClient, pServer, strServerIP, pLog);
    ReportReceiveBuffers(pClient, pServer, pLog);
    return bOpen;
}

void CloseRelayEndpoints(IOpenableEndpoint* pClient, IOpenableEndpoint* pServer) {
    pClient->Close();
    pServer->Close();
}

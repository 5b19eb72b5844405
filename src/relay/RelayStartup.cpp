#include "relay/RelayStartup.h"

#include "relay/Format.h"
#include "relay/RelayConstants.h"
#include "relay/RelayTexts.h"

bool OpenRelayEndpoints(ISocketLayer* pLayer, IOpenableEndpoint* pClient,
                        IOpenableEndpoint* pServer, const std::string& strServerIP,
                        IRelayLog* pLog) {
    if (!pLayer->Startup()) {
        pLog->AddLog(TEXT_SOCKET_INIT_FAILED);
        return false;
    }
    if (!pClient->Create(SERVER_PORT)) {
        pLog->AddLog(FormatText(TEXT_SOCKET_CREATE_FAILED, SERVER_PORT));
        return false;
    }
    if (!pClient->AllowBroadcast()) {
        pLog->AddLog(FormatText(TEXT_BROADCAST_FAILED, SERVER_PORT));
        return false;
    }
    pLog->AddLog(strServerIP.empty() ? TEXT_READY_NO_SERVER : TEXT_READY_CLIENT);
    if (!pServer->Create(CLIENT_PORT)) {
        pLog->AddLog(FormatText(TEXT_SOCKET_CREATE_FAILED, CLIENT_PORT));
        return false;
    }
    if (!pServer->AllowBroadcast()) {
        pLog->AddLog(FormatText(TEXT_BROADCAST_FAILED, CLIENT_PORT));
        return false;
    }
    pLog->AddLog(TEXT_READY_SERVER);
    return true;
}

void CloseRelayEndpoints(IOpenableEndpoint* pClient, IOpenableEndpoint* pServer) {
    pClient->Close();
    pServer->Close();
}

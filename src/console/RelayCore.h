// CRelayCore is the relay wired once. Every front end (the Qt window, the
// headless relay, the Win32 window) holds one and assembles nothing of the
// relay itself: the core owns the engine, the activity log with its clock,
// the host-name resolver, the list of the host's own addresses, the
// settings and the batch of the endpoints, and takes from the front end what
// only it can give: the log's list and the status line (its view), the
// socket layer, the two endpoints, and the way to reach its own thread from
// another one.
//
// Wiring done here, once:
//  - the engine writes to the log and the status line, asks the resolver,
//    the own-address list and the server's leg, and relays between the two
//    endpoints (client side, server side);
//  - each endpoint hands its datagrams to the engine (its owner) and opens
//    the one batch around each wake-up's datagrams; the front end sets the
//    batch's close step (Batch().SetCloseStep), which runs before the
//    batch's sends: there the headless relay writes out the log lines it
//    held back while the batch was open, and the windows show (or set
//    their frame timer for) what they held, at most once a frame;
//  - the resolver's wake-up calls the front end's post function, whose
//    posted call then runs OnResolverWake on the relay's thread;
//  - the engine's one timer (the silent-server watch) is the front end's:
//    the core calls fnArmTimer with a delay whenever the engine asks for a
//    wake-up (a single-shot timer, restarted with each call), and the front
//    end calls OnTimer when it fires. The engine asks only while a relayed
//    request waits for an answer, so an idle relay is never woken.
//
// Invariants of the assembly:
//  - What the front end gives (list, status line, layer, endpoints, and the
//    settings or clock a test gives) is not owned and must outlive the core:
//    a front end declares it before its CRelayCore member.
//  - Members are built in dependency order and torn down in reverse: the
//    engine goes before the resolver and the own-address list it asks, and
//    those before the log it writes to and the batch. The destructor first
//    closes both endpoints and takes the engine and the batch from them, so
//    that no datagram can reach an engine that is going away, and no
//    endpoint is left holding a batch that is gone.
//  - The resolver's worker threads call the post function with the
//    resolver's lock held: it must only hand the news to the relay's thread
//    (post an event or a window message) and return. Once the resolver is
//    gone it is never called again; the front end's posted call must then
//    no longer run (a Qt context object or a window that goes with it).
//  - Everything else runs on the one thread of the endpoints; nothing locks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "console/ActivityLog.h"
#include "console/Clock.h"
#include "console/ServerSettings.h"
#include "relay/HostResolver.h"
#include "relay/OwnAddresses.h"
#include "relay/RelayBatch.h"
#include "relay/RelayEngine.h"
#include "relay/RelayStartup.h"
#include "relay/ServerLeg.h"
#include "relay/RelayStats.h"

// What a front end gives the core: the five of the constructor always.
struct CRelayCoreParts {
    // pClient is the client-facing endpoint (bound to SERVER_PORT), pServer
    // the server-facing one (bound to CLIENT_PORT).
    CRelayCoreParts(ILogList* pList_, IStatusLine* pStatus_, ISocketLayer* pLayer_,
                    IOpenableEndpoint* pClient_, IOpenableEndpoint* pServer_)
        : pList(pList_), pStatus(pStatus_), pLayer(pLayer_), pClient(pClient_), pServer(pServer_) {}

    ILogList* pList;
    IStatusLine* pStatus;
    ISocketLayer* pLayer;
    IOpenableEndpoint* pClient;
    IOpenableEndpoint* pServer;
    // Runs on a resolver's worker thread (see the invariants above); empty:
    // requests waiting for a host name leave only with the next datagram.
    std::function<void()> fnPostWake;
    // Starts (or restarts) the front end's single-shot timer, nDelayMs from
    // now, whose expiry calls OnTimer on the relay's thread. Empty: the
    // engine keeps no time (no silent-server warning, no stamps).
    std::function<void(int nDelayMs)> fnArmTimer;
    // Adds to a snapshot what only the front end counts (lanvoyd: the log
    // lines its output queue dropped). Optional.
    std::function<void(CRelayStats*)> fnAddStats;
    // The settings file, read and written as CIniServerSettings.
    std::string strSettingsPath;
    // Tests: settings in place of the file, a clock in place of the
    // system's, a lookup in place of the system's (it must follow the
    // capture rule of HostResolver.h), and a route query in place of the
    // system's (CServerLeg).
    IServerSettings* pSettings = nullptr;
    IClock* pClock = nullptr;
    CHostResolver::LookupFn fnLookup;
    // Tests: the engine's time in place of the system's and fnArmTimer.
    IRelayTimer* pTimer = nullptr;
    CServerLeg::QueryFn fnRouteQuery;
};

class CRelayCore {
public:
    explicit CRelayCore(const CRelayCoreParts& parts);
    // Closes both endpoints.
    ~CRelayCore();
    CRelayCore(const CRelayCore&) = delete;
    CRelayCore& operator=(const CRelayCore&) = delete;

    CRelayEngine& Engine() { return m_engine; }
    CActivityLog& Log() { return m_log; }
    // The log's clock (the system's, or the one a test gave).
    IClock& Clock() { return *m_pClock; }
    CRelayBatch& Batch() { return m_batch; }
    // The settings in service: the file's, or those a test gave.
    IServerSettings& Settings() { return *m_pSettings; }
    // The settings file itself, for what only it can tell (TryReadServerIP).
    CIniServerSettings& SettingsFile() { return m_settingsFile; }

    // Opens both endpoints with the start-up lines, which tell the server
    // address in service. True when both opened.
    bool OpenEndpoints();
    void CloseEndpoints();
    // How many of the two endpoints are open.
    int OpenEndpointCount() const;

    // Puts an accepted address into service: writes it to the settings,
    // hands it to the engine, logs "SiteServer IP 地址已更新!" and, when the
    // write failed, the line that says so. Returns the write's result.
    uint32_t ApplyServerAddress(const std::string& strIP);

    // Judges a server text read from the settings, at start or at a
    // reload, as every path judges it: digits and dots that are no address
    // (IsMalformedAddress) are refused with TEXT_SETTINGS_INVALID_ADDRESS,
    // which names the settings, and false is returned; any other text (a
    // host name, the empty text) is taken. Puts nothing into service.
    bool TakesStoredServerIP(const std::string& strIP);

    // The front end's posted call after the post function ran.
    void OnResolverWake() { m_engine.OnResolverWake(); }
    // The front end's timer (fnArmTimer) has fired.
    void OnTimer() { m_engine.OnDeadline(); }

    // A copy of everything counted so far, by outcome (RelayStats.h). Call
    // on the relay's thread; it takes no lock and sends nothing.
    CRelayStats GetStats() const;

private:
    // The steady and calendar clocks of the system, and the front end's timer.
    class CFrontEndTimer : public IRelayTimer {
    public:
        explicit CFrontEndTimer(std::function<void(int)> fnArm) : m_fnArm(std::move(fnArm)) {}
        TimePoint Now() override;
        int64_t UnixMs() override;
        void WakeAt(TimePoint tWhen) override;

    private:
        std::function<void(int)> m_fnArm;
    };

    CSystemClock m_systemClock;
    IClock* m_pClock;
    CIniServerSettings m_settingsFile;
    IServerSettings* m_pSettings;
    CFrontEndTimer m_frontEndTimer;  // before the engine that uses it
    CRelayBatch m_batch;
    CActivityLog m_log;
    CHostResolver m_resolver;
    COwnAddresses m_own;
    CServerLeg m_serverLeg;
    CRelayEngine m_engine;
    ISocketLayer* m_pLayer;
    IOpenableEndpoint* m_pClient;
    IOpenableEndpoint* m_pServer;
    std::function<void(CRelayStats*)> m_fnAddStats;
};

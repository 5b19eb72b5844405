// CDaemon is the headless relay: the same engine, endpoints, log texts and
// line format as the window program, with the log written to standard
// output, one line per entry. Lines logged while the endpoints handle a
// batch of datagrams leave together in one write when the batch closes,
// before the batch's datagrams are sent; any other line leaves at once.
//
// Signals: SIGHUP re-reads the settings file and puts a changed server
// address into service (a file that cannot be read, or holds no address
// key, keeps the address in service and says so; an empty value clears it);
// SIGUSR1 prints the status text; SIGTERM and SIGINT close both endpoints,
// print the status text and end the event loop. Signals reach the event loop
// through a socket pair, so every handler runs on the one thread that owns
// the relay.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>
#include <string>

#include "console/ActivityLog.h"
#include "console/Clock.h"
#include "console/ServerSettings.h"
#include "qt/RelayBatch.h"
#include "qt/RelaySocket.h"
#include "relay/HostResolver.h"
#include "relay/OwnAddresses.h"
#include "relay/RelayEngine.h"

// Log lines to standard output; the count only serves the log's bound.
class CStdoutLogList : public ILogList {
public:
    explicit CStdoutLogList(const CRelayBatch* pBatch) : m_pBatch(pBatch) {}
    int GetCount() const override { return m_nCount; }
    void ResetContent() override { m_nCount = 0; }
    void AppendLine(const std::string& strLine) override;
    void PageDown() override {}

    // Writes the lines held back while the batch was open.
    void Flush();

private:
    const CRelayBatch* m_pBatch;
    std::string m_strHeld;
    int m_nCount = 0;
};

class CStatusText : public IStatusLine {
public:
    void SetStatusText(const std::string& strText) override { m_strText = strText; }
    const std::string& Text() const { return m_strText; }

private:
    std::string m_strText;
};

class CDaemon : public QObject {
    Q_OBJECT
public:
    explicit CDaemon(std::string strConfigPath);
    ~CDaemon() override;

    // Installs the signal handlers, reads the settings and opens the
    // endpoints. Returns how many endpoints opened.
    int Start();

    // Puts an address into service as the window's Apply does: stored,
    // used from the next datagram, logged.
    void Apply(const std::string& strIP);

    // Closes both endpoints and prints the status text, once.
    void Stop();

private:
    void OnSignal();
    void Reload();
    void PrintStatus();

    CIniServerSettings m_settings;
    CSystemClock m_clock;
    CRelayBatch m_batch;
    CStdoutLogList m_list{&m_batch};
    CActivityLog m_log{&m_list, &m_clock};
    CStatusText m_status;
    CHostResolver m_resolver;
    COwnAddresses m_own;
    CQtSocketLayer m_layer;
    CRelayEngine m_engine{&m_log, &m_status, &m_resolver, &m_own};
    // Declared after the engine: the endpoints close before it goes away.
    CRelaySocket m_sockClient;
    CRelaySocket m_sockServer;
    std::unique_ptr<QSocketNotifier> m_pSignalNotifier;
    bool m_bStopped = false;
};

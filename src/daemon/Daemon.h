// CDaemon is the headless relay: the same relay as the window programs,
// wired by its CRelayCore (engine, endpoints, log texts and line format),
// with the log written to standard output, one line per entry. Lines logged
// while the endpoints handle a batch of datagrams leave together in one
// write when the batch closes, before the batch's datagrams are sent; any
// other line leaves at once. Writing never holds up the relay (CLogWriter):
// an output that stalls loses lines, counted and reported in one line once
// it flows again. Where standard output is the journal, the lines go without
// their time stamp (the journal stamps them) and those that say something
// failed carry the warning mark (LogPriority.h).
//
// Start: StartHeadless (HeadlessStart.h), the start that the Windows service
// shares: the address of --server, where given, is stored and put into
// service before the endpoints open, so that their start-up lines tell the
// address in service, and a line names the file it went to; otherwise the
// settings file is read: a file that exists but cannot be read is one line
// with the reason, and so is a file named by --config that does not exist,
// except the service's own (SetServer.h), missing until its first address
// is set: for it, one line that is no warning says how to set one; a stored
// text that is no address is refused. Then one line names the settings file
// in use and the address in service (or that there is none), before the
// endpoints' start-up lines.
//
// Signals: SIGHUP re-reads the settings file (ReloadHeadless) and puts a changed server
// address into service, logging the address on a line of its own (a file
// that cannot be read, holds no address key, or holds a value that is no
// dotted quad keeps the address in service and says so; an empty value
// clears it); SIGUSR1 prints the status text and then, when anything was
// dropped or left unsent, one log line with those counts by reason
// (ComposeNotRelayedLine); SIGTERM and SIGINT close both
// endpoints, print the status text and end the event loop. A handler sets
// its signal's flag and writes one wake byte into a socket pair that the
// event loop watches, so every action runs on the one thread that owns the
// relay; signals of one kind that come before the loop looks are taken as
// one, and a full socket pair loses none (a byte waits there already), so a
// storm of SIGHUPs or SIGUSR1s cannot hide a SIGTERM. The handlers are
// installed before any other start-up work (InstallSignalHandlers, first
// thing in main after the standard streams): a signal that comes early waits
// as its flag and byte and is handled once the event loop runs.
//
// Metrics: with an address (Start's pMetrics, from --metrics) the relay
// serves its counts at http://ADDRESS/metrics (CMetricsServer, in the same
// event loop), opened after the endpoints and before the readiness report;
// one line tells where it listens, or why it could not, and relaying goes
// on either way. Without one nothing listens. The watchdog ping goes only
// while the endpoint is served (CMetricsServer::CheckServing).
//
// Control: with a path (SetControlPath, before Start) the relay serves its
// control channel there (CControlServer, in the same event loop), opened
// after the metrics endpoint and before the readiness report; only a
// channel that could not open is worth a line, and relaying goes on either
// way. A set-server through it is an Apply (ApplyHeadless), refused with the
// window's own text where the address is no dotted quad.
//
// Under a service manager the relay reports its readiness, its status text
// and its liveness (CServiceNotifier); elsewhere that part does nothing.
// The manager's status text (STATUS=) is the status line with the address
// in service after it (ComposeServiceStatusText); the log's status line on
// SIGUSR1 and at the exit stays the status line alone.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>

#include "console/ControlLogTap.h"
#include "console/HeldOutput.h"
#include "console/LogStream.h"
#include "console/RelayCore.h"
#include "daemon/ControlServer.h"
#include "daemon/LogPriority.h"
#include "daemon/LogWriter.h"
#include "daemon/MetricsServer.h"
#include "daemon/ServiceNotifier.h"
#include "linux/RelaySocket.h"
#include "loop/EpollLoop.h"

// How a log line goes to standard output: appended to *pOut with its line
// end. bJournal: the output is the journal, which stamps each line itself:
// the time stamp is left out and warnings are marked.
void AppendStdoutLine(const std::string& strLine, bool bJournal, std::string* pOut);

// Routes SIGHUP, SIGUSR1, SIGTERM and SIGINT into the socket pair that a
// CDaemon reads, and ignores SIGPIPE. False when the socket pair could not
// be made (the signals then keep their default actions).
bool InstallSignalHandlers();

class CDaemon {
public:
    // bConfigGiven: the file was named (--config), so that its absence is
    // worth a line. pClock: the loop's clock; null for the steady clock
    // (tests give a manual one).
    CDaemon(std::string strConfigPath, bool bConfigGiven, const ILoopClock* pClock = nullptr);
    ~CDaemon();
    CDaemon(const CDaemon&) = delete;
    CDaemon& operator=(const CDaemon&) = delete;

    // Puts strServerOption (the address of --server, already checked with
    // IsValidIP; empty where none was given) into service, or else the
    // stored one, then opens the endpoints and tells the service manager it
    // is ready. pMetrics, where given, is the address of the metrics
    // endpoint. Returns how many endpoints opened.
    int Start(const std::string& strServerOption, const CMetricsAddress* pMetrics = nullptr);

    // Puts an address into service as the window's Apply does: stored,
    // used from the next datagram, logged with the file it was stored in,
    // then the address on its own line.
    void Apply(const std::string& strIP);

    // Closes both endpoints and prints the status text, once.
    void Stop();

    // Runs the event loop until SIGTERM or SIGINT has stopped the relay.
    void Run() { m_loop.Run(); }
    // The loop everything runs on, for tests that drive it a pass at a time.
    CEpollLoop& Loop() { return m_loop; }

    // What the relay has counted so far (for the metrics endpoint).
    CRelayStats GetStats() const { return m_core.GetStats(); }
    // Where the control channel is to listen; empty (the default): nowhere.
    void SetControlPath(std::string strPath) { m_strControlPath = std::move(strPath); }
    const CControlServer& Control() const { return m_control; }

    // One line of the front end's own for the log.
    void AddLog(const std::string& strText) { m_core.Log().AddLog(strText); }

private:
    CRelayCoreParts Parts(std::string strConfigPath);
    void OnSignal();
    void PrintStatus();
    void PrintNotRelayed();
    void OpenMetrics(const CMetricsAddress& address);
    std::string MetricsPage() const;
    void OpenControl();
    CControlStatus ControlStatus();
    bool ControlSetServer(const std::string& strIP, std::string* pRefusal);
    std::string ServiceStatusText();

    // What the core takes is declared before it, so that it outlives it.
    // The event loop first: everything after it watches or times on it.
    CEpollLoop m_loop;
    CLogWriter m_writer{&m_loop, STDOUT_FILENO};
    const bool m_bJournal = IsJournalStream(STDOUT_FILENO);
    CLogStream m_log{[this](const std::string& strLine, std::string* pOut) {
                         AppendStdoutLine(strLine, m_bJournal, pOut);
                     },
                     [this](const std::string& strBytes) { m_writer.Write(strBytes); }};
    // The core's list: every line goes on to the log stream, and the
    // control channel sees it too.
    CControlLogTap m_tap{m_log.List()};
    CServiceNotifier m_notifier{&m_loop};
    // Also handed to the service manager. It is read only on SIGUSR1, at
    // the exit and at most once a second by the manager.
    CComposedStatus m_status;
    CPosixSocketLayer m_layer;
    CRelaySocket m_sockClient{&m_loop};
    CRelaySocket m_sockServer{&m_loop};
    // The engine's one timer (the silent-server watch); single-shot, and
    // started only while a relayed request waits for its answer.
    std::unique_ptr<ILoopTimer> m_pEngineTimer;
    CRelayCore m_core;
    // After the core: it reads the core's counts while it serves.
    CMetricsServer m_metrics{&m_loop, [this] { return MetricsPage(); }};
    CControlServer m_control{&m_loop, &m_tap, [this] { return ControlStatus(); },
                             [this](const std::string& strIP, std::string* pRefusal) {
                                 return ControlSetServer(strIP, pRefusal);
                             }};
    std::string m_strControlPath;
    const int64_t m_nStartMs = m_loop.NowMs();
    std::unique_ptr<IFdWatch> m_pSignalWatch;
    bool m_bConfigGiven;
    bool m_bStopped = false;
    // Log lines dropped and reported so far (CLogWriter counts only those
    // since its last report).
    uint64_t m_nLogLinesReported = 0;
};

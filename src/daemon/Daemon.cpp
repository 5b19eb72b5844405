#include "daemon/Daemon.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "console/HeadlessStart.h"
#include "console/ConsoleTexts.h"
#include "console/ControlSession.h"
#include "console/HeadlessTexts.h"
#include "console/MetricsText.h"
#include "console/StatsRows.h"
#include "daemon/SetServer.h"
#include "relay/Format.h"

namespace {

int g_aSignalPipe[2] = {-1, -1};

// What came, one flag per kind: however many signals arrive before the
// event loop looks, each kind is handled once and none is lost. The byte in
// the socket pair only wakes the loop; where the pair is full, a byte that
// waits there already does.
volatile sig_atomic_t g_bReloadPending = 0;
volatile sig_atomic_t g_bStatusPending = 0;
volatile sig_atomic_t g_bStopPending = 0;

void SignalHandler(int nSignal) {
    const int nSavedErrno = errno;
    switch (nSignal) {
        case SIGHUP:
            g_bReloadPending = 1;
            break;
        case SIGUSR1:
            g_bStatusPending = 1;
            break;
        default:
            g_bStopPending = 1;
            break;
    }
    const unsigned char ch = 0;
    [[maybe_unused]] const ssize_t n = write(g_aSignalPipe[1], &ch, 1);
    errno = nSavedErrno;
}

// Takes one flag: whether it was set, leaving it clear. A signal that comes
// after this sets it again and writes a new wake byte.
bool TakePending(volatile sig_atomic_t* pFlag) {
    if (*pFlag == 0) {
        return false;
    }
    *pFlag = 0;
    return true;
}

}  // namespace

bool InstallSignalHandlers() {
    signal(SIGPIPE, SIG_IGN);
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_aSignalPipe) != 0) {
        return false;
    }
    struct sigaction sa {};
    sa.sa_handler = SignalHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigset_t set;
    sigemptyset(&set);
    for (int nSignal : {SIGHUP, SIGUSR1, SIGTERM, SIGINT}) {
        sigaction(nSignal, &sa, nullptr);
        sigaddset(&set, nSignal);
    }
    // A starter may hand on a mask that blocks them; one that came early
    // waits there and is delivered now.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    return true;
}

void AppendStdoutLine(const std::string& strLine, bool bJournal, std::string* pOut) {
    if (bJournal) {
        // The journal stamps each line itself: a second time stamp of ours
        // would only crowd the line.
        if (IsWarningLine(strLine)) {
            pOut->append(JOURNAL_WARNING_PREFIX);
        }
        pOut->append(LineText(strLine)).push_back('\n');
    } else {
        pOut->append(strLine).push_back('\n');
    }
}

CRelayCoreParts CDaemon::Parts(std::string strConfigPath) {
    CRelayCoreParts parts(&m_tap, &m_status, &m_layer, &m_sockClient, &m_sockServer);
    // From the resolver's thread: the loop runs the core's part on its own.
    parts.fnPostWake = [this] { m_loop.Post([this] { m_core.OnResolverWake(); }); };
    parts.strSettingsPath = std::move(strConfigPath);
    parts.fnArmTimer = [this](int nDelayMs) { m_pEngineTimer->Start(nDelayMs); };
    parts.fnAddStats = [this](CRelayStats* pStats) {
        pStats->nLogLinesDropped = m_writer.DroppedLinesTotal();
    };
    return parts;
}

CDaemon::CDaemon(std::string strConfigPath, bool bConfigGiven, const ILoopClock* pClock)
    : m_loop(pClock),
      m_pEngineTimer(m_loop.CreateTimer([this] { m_core.OnTimer(); })),
      m_core(Parts(std::move(strConfigPath))),
      m_bConfigGiven(bConfigGiven) {
    m_pEngineTimer->SetSingleShot(true);
    m_notifier.SetStatusSource([this] { return ServiceStatusText(); });
    m_status.SetChanged([this] { m_notifier.StatusChanged(); });
    m_log.SetBatch(&m_core.Batch());
    m_core.Batch().SetCloseStep([this] { m_log.Flush(); });
    m_writer.SetDroppedReport([this](uint64_t nDropped) {
        m_nLogLinesReported += nDropped;
        m_core.Log().AddLog(
            FormatText(TEXT_LOG_LINES_DROPPED, static_cast<unsigned long long>(nDropped)));
    });
    // The watchdog hears all is well only while the loop serves the
    // metrics endpoint too (always true where it is not running).
    m_notifier.SetLivenessCheck([this] { return m_metrics.CheckServing(); });
    if (g_aSignalPipe[0] >= 0) {
        m_pSignalWatch =
            m_loop.WatchFd(g_aSignalPipe[0], EFdEvent::READABLE, [this] { OnSignal(); });
    }
}

CDaemon::~CDaemon() {
    Stop();
}

int CDaemon::Start(const std::string& strServerOption, const CMetricsAddress* pMetrics) {
    const int nOpened = StartHeadless(
        &m_core,
        {strServerOption, m_bConfigGiven, IsServiceSettingsPath(m_core.SettingsFile().Location())});
    if (pMetrics != nullptr) {
        OpenMetrics(*pMetrics);
    }
    OpenControl();
    // Ready also where nothing opened: the manager then sees the exit at
    // once rather than waiting out its start-up timeout.
    m_notifier.Ready(ServiceStatusText());
    return nOpened;
}

void CDaemon::Stop() {
    if (m_bStopped) {
        return;
    }
    m_bStopped = true;
    m_metrics.Stop();
    m_control.Stop();
    m_core.CloseEndpoints();
    PrintStatus();
}

void CDaemon::OnSignal() {
    // The wake bytes first, then the flags: a signal that comes in between
    // leaves a byte for the next round.
    unsigned char aBuf[256];
    while (read(g_aSignalPipe[0], aBuf, sizeof aBuf) > 0) {
    }
    if (TakePending(&g_bStopPending)) {
        m_notifier.Stopping();
        Stop();
        m_loop.Quit();
        return;
    }
    if (TakePending(&g_bReloadPending)) {
        ReloadHeadless(&m_core);
        m_notifier.StatusChanged();  // the address in it may have changed
    }
    if (TakePending(&g_bStatusPending)) {
        PrintStatus();
        PrintNotRelayed();
    }
}

void CDaemon::Apply(const std::string& strIP) {
    ApplyHeadless(&m_core, strIP);
    m_notifier.StatusChanged();
}

void CDaemon::PrintNotRelayed() {
    const std::string strLine = ComposeNotRelayedLine(m_core.GetStats());
    if (!strLine.empty()) {
        m_core.Log().AddLog(strLine);
    }
}

void CDaemon::PrintStatus() {
    m_log.Flush();
    m_writer.Write(m_status.Text() + "\n");
}

void CDaemon::OpenMetrics(const CMetricsAddress& address) {
    std::string strError;
    m_metrics.SetLimits(MetricsLimitsFromEnvironment());
    if (m_metrics.Start(address, &strError)) {
        m_core.Log().AddLog(FormatText(TEXT_METRICS_LISTENING, address.strText.c_str()));
    } else {
        m_core.Log().AddLog(
            FormatText(TEXT_METRICS_FAILED, address.strText.c_str(), strError.c_str()));
    }
}

std::string CDaemon::MetricsPage() const {
    CRelayStats stats = m_core.GetStats();
    // The output queue is the daemon's own; the core does not see it. Lines
    // already reported, and those dropped since.
    stats.nLogLinesDropped = m_nLogLinesReported + m_writer.DroppedLines();
    return RenderMetricsText(stats, LANVOY_VERSION);
}

std::string CDaemon::ServiceStatusText() {
    return ComposeServiceStatusText(m_status.Text(), m_core.Engine().GetServerIP());
}

void CDaemon::OpenControl() {
    if (m_strControlPath.empty()) {
        return;
    }
    m_control.SetReadGroup(LookUpGroup(CONTROL_READ_GROUP));
    std::string strError;
    if (!m_control.Start(m_strControlPath, &strError)) {
        m_core.Log().AddLog(FormatText(TEXT_CONTROL_FAILED, strError.c_str()));
    }
}

CControlStatus CDaemon::ControlStatus() {
    CRelayStats stats = m_core.GetStats();
    // The output queue is the daemon's own, as on the metrics page.
    stats.nLogLinesDropped = m_nLogLinesReported + m_writer.DroppedLines();
    return ComposeControlStatus(stats, LANVOY_VERSION, m_core.Settings().Location(),
                                static_cast<uint64_t>((m_loop.NowMs() - m_nStartMs) / 1000),
                                m_status.Text());
}

bool CDaemon::ControlSetServer(const std::string& strIP, std::string* pRefusal) {
    if (!AcceptControlAddress(strIP, pRefusal)) {
        return false;
    }
    Apply(strIP);
    return true;
}

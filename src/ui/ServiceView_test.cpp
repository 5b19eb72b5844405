// The window as the view of a running headless relay: against a fake
// service on a Unix socket of the test's own (any role, any reply, its
// going at a chosen moment), and against a real lanvoyd in a private
// network namespace (RealService, run by ui.RealService).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/ConsoleTexts.h"
#include "console/ControlProtocol.h"
#include "console/StatsRows.h"
#include "linux/ControlClient.h"
#include "linux/FakeControlService_test.h"
#include "relay/Format.h"
#include "relay/RelayTexts.h"
#include "ui/RelayDlg.h"
#include "ui/StatsDlg.h"

namespace {

QString Q(const char* psz) {
    return QString::fromUtf8(psz);
}

// Presses Apply and returns the title and text of the box it opened (and
// dismisses it); empty where none opened within a second. The watch is
// this call's own and ends with it, so that it never outlives its case.
QString ApplyAndReadBox(CRelayDlg* pDlg) {
    QString strText;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            strText = pBox->windowTitle() + "|" + pBox->text();
            pBox->button(QMessageBox::Ok)->click();
        }
    });
    timer.start(10);
    pDlg->ApplyButton().click();
    QElapsedTimer t;
    t.start();
    while (strText.isEmpty() && t.elapsed() < 1000) {
        QTest::qWait(10);
    }
    return strText;
}

// Runs the event loop until fn holds, for at most nMs; whether it held.
bool WaitFor(const std::function<bool()>& fn, int nMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (!fn()) {
        if (t.elapsed() > nMs) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

QStringList LogLines(CRelayDlg* pDlg) {
    QStringList v;
    for (int i = 0; i < pDlg->LogList().count(); ++i) {
        v << pDlg->LogList().item(i)->text();
    }
    return v;
}

bool LogHasLineEndingWith(CRelayDlg* pDlg, const QString& strEnd) {
    for (const QString& strLine : LogLines(pDlg)) {
        if (strLine.endsWith(strEnd)) {
            return true;
        }
    }
    return false;
}

CControlStatus SampleStatus(int nRequests, int nAnswers) {
    CControlStatus status;
    status.strServerText = "198.19.0.10";
    status.strServerAddress = "198.19.0.10";
    status.strSettings = "/var/lib/lanvoy/lanvoy.ini";
    status.nUptimeSeconds = 42;
    status.strStatusText = FormatText("客户包: %d , 服务包: %d", nRequests, nAnswers);
    status.vCounts = {FormatText("lanvoy_requests_relayed_total %d", nRequests),
                      FormatText("lanvoy_answers_relayed_total %d", nAnswers),
                      "lanvoy_dropped_total{endpoint=\"client\",reason=\"port\"} 5"};
    for (int i = 1; i <= 25; ++i) {
        status.vLog.push_back(FormatText("[12:00:%02d] line %d", i, i));
    }
    return status;
}

class ServiceView : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_strPath = m_dir.filePath("lanvoyd.control").toStdString();
    }
    // A window attached to a fake service of this role, initialised.
    void Attach(const char* pszRole) {
        m_pService = std::make_unique<CFakeService>(m_strPath, pszRole);
        m_pService->SetStatus(SampleStatus(3, 2));
        m_pDlg = std::make_unique<CRelayDlg>();
        ASSERT_TRUE(m_pDlg->AttachService(m_strPath));
        m_pDlg->InitDialog();
        m_pDlg->show();
    }
    void TearDown() override {
        m_pDlg.reset();
        m_pService.reset();
    }

    QTemporaryDir m_dir;
    std::string m_strPath;
    std::unique_ptr<CFakeService> m_pService;
    std::unique_ptr<CRelayDlg> m_pDlg;
};

TEST_F(ServiceView, AttachShowsTitleStatusAndLastLinesThenLiveOnes) {
    Attach("read");
    EXPECT_TRUE(m_pDlg->IsServiceView());
    EXPECT_EQ(m_pDlg->windowTitle(), Q(TEXT_SERVICE_CAPTION));
    EXPECT_EQ(m_pDlg->StatusLine().text(), Q("客户包: 3 , 服务包: 2"));
    EXPECT_EQ(m_pDlg->ServerField().text(), Q("198.19.0.10"));
    EXPECT_FALSE(m_pDlg->ApplyButton().isEnabled());
    // The note, then the service's last CONTROL_LOG_LINES_DEFAULT lines.
    const QStringList vLog = LogLines(m_pDlg.get());
    ASSERT_EQ(vLog.size(), 1 + CONTROL_LOG_LINES_DEFAULT);
    EXPECT_EQ(vLog[0],
              QString::fromStdString(FormatText(TEXT_SERVICE_ATTACHED, m_strPath.c_str())));
    EXPECT_EQ(vLog[1], Q("[12:00:06] line 6"));
    EXPECT_EQ(vLog.back(), Q("[12:00:25] line 25"));
    // Asked in one go: no line can fall between the last ones and the live.
    // (The fake service records the second request after it has answered
    // the first.)
    ASSERT_TRUE(WaitFor([&] { return m_pService->Requests().size() >= 2; }));
    const auto vRequests = m_pService->Requests();
    ASSERT_GE(vRequests.size(), 2u);
    EXPECT_EQ(vRequests[0], "status " + std::to_string(CONTROL_LOG_LINES_DEFAULT));
    EXPECT_EQ(vRequests[1], "follow");

    // A live line, and the status asked for after it.
    m_pService->SetStatus(SampleStatus(4, 2));
    m_pService->Push("live [12:01:00] Client [PC-01] -> -> -> Server [198.19.0.10]\n");
    ASSERT_TRUE(WaitFor([&] {
        return LogLines(m_pDlg.get()).back() ==
               Q("[12:01:00] Client [PC-01] -> -> -> Server [198.19.0.10]");
    })) << (LogLines(m_pDlg.get()).back()).toStdString();
    ASSERT_TRUE(WaitFor([&] { return m_pDlg->StatusLine().text() == Q("客户包: 4 , 服务包: 2"); }))
        << (m_pDlg->StatusLine().text()).toStdString();
    // Lines the service left out for this window are counted before the next.
    m_pService->Push("skipped 7\nlive [12:01:01] next\n");
    ASSERT_TRUE(WaitFor([&] { return LogLines(m_pDlg.get()).back() == Q("[12:01:01] next"); }))
        << (LogLines(m_pDlg.get()).back()).toStdString();
    const QStringList vAfter = LogLines(m_pDlg.get());
    EXPECT_EQ(vAfter[vAfter.size() - 2],
              QString::fromStdString(FormatText(TEXT_SERVICE_SKIPPED, 7ULL)));
}

TEST_F(ServiceView, StatsDialogShowsTheServicesCountsAndFollowsThem) {
    Attach("read");
    m_pDlg->OnSysCommand(IDM_STATSBOX);
    CStatsDlg* pStats = m_pDlg->StatsDialog();
    ASSERT_NE(pStats, nullptr);
    EXPECT_TRUE(pStats->isVisible());
    EXPECT_EQ(pStats->ValueOf(Q(TEXT_STATS_REQUESTS)), Q("3"));
    EXPECT_EQ(pStats->ValueOf(Q(TEXT_STATS_ANSWERS)), Q("2"));
    EXPECT_EQ(pStats->ValueOf(Q("lanvoy_dropped_total{endpoint=\"client\",reason=\"port\"}")),
              Q("5"));
    EXPECT_EQ(pStats->ValueOf(Q(TEXT_STATS_SERVICE_SERVER)), Q("198.19.0.10"));
    EXPECT_EQ(pStats->ValueOf(Q(TEXT_STATS_SERVICE_SETTINGS)), Q("/var/lib/lanvoy/lanvoy.ini"));
    // New counts, with no log line to bring them: the open dialog asks.
    m_pService->SetStatus(SampleStatus(9, 8));
    ASSERT_TRUE(WaitFor([&] { return pStats->ValueOf(Q(TEXT_STATS_REQUESTS)) == Q("9"); }, 3000))
        << (pStats->ValueOf(Q(TEXT_STATS_REQUESTS))).toStdString();
    EXPECT_EQ(pStats->ValueOf(Q(TEXT_STATS_ANSWERS)), Q("8"));
    // Closed, it asks no more.
    pStats->close();
    QTest::qWait(50);
    const size_t nAsked = m_pService->Requests().size();
    QTest::qWait(CStatsDlg::REFRESH_MS * 2 + 200);
    EXPECT_EQ(m_pService->Requests().size(), nAsked);
}

TEST_F(ServiceView, ApplyGoesToTheServiceAndShowsItsAnswer) {
    const QString strInvalid = Q(TEXT_INVALID_IP_CAPTION) + "|" + Q(TEXT_INVALID_IP);
    struct {
        const char* pszRole;
        const char* pszText;
        std::string strReply;  // the service's answer to set-server
        bool bSent;            // set-server reached the service
        QString strBox;        // the box shown; empty for none
    } const aCases[] = {
        {"change", "198.19.0.20", ComposeOk(), true, ""},
        // The service refuses it (its judgement is the one that counts).
        {"change", "198.19.0.21", ComposeError(CONTROL_ERROR_INVALID_ADDRESS, TEXT_INVALID_IP),
         true, strInvalid},
        // Refused here as the window's own Apply refuses it, before asking.
        {"change", "198.19.0.256", ComposeOk(), false, strInvalid},
        // A peer that may read only is told who may change it, and how.
        {"read", "198.19.0.30", ComposeOk(), false,
         Q(TEXT_INVALID_IP_CAPTION) + "|" +
             QString::fromStdString(FormatText(TEXT_SERVICE_READ_ONLY, "198.19.0.30"))},
        // A service that judges the peer otherwise than its greeting said.
        {"change", "198.19.0.31", ComposeError(CONTROL_ERROR_DENIED), true,
         Q(TEXT_INVALID_IP_CAPTION) + "|" +
             QString::fromStdString(FormatText(TEXT_SERVICE_READ_ONLY, "198.19.0.31"))},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszText);
        TearDown();
        unlink(m_strPath.c_str());
        Attach(c.pszRole);
        m_pService->SetServerReply(c.strReply);
        m_pDlg->ServerField().setText(Q(c.pszText));
        ASSERT_TRUE(m_pDlg->ApplyButton().isEnabled());
        EXPECT_EQ(ApplyAndReadBox(m_pDlg.get()), c.strBox);
        QTest::qWait(50);
        bool bSent = false;
        for (const std::string& strRequest : m_pService->Requests()) {
            bSent = bSent || strRequest == std::string("set-server ") + c.pszText;
        }
        EXPECT_EQ(bSent, c.bSent);
        // Taken: Apply disabled as after the window's own Apply.
        EXPECT_EQ(m_pDlg->ApplyButton().isEnabled(), !c.strBox.isEmpty() || !c.bSent);
    }
}

TEST_F(ServiceView, AServiceThatGoesIsSaidAndNotReplaced) {
    Attach("change");
    m_pService->CloseClient();
    ASSERT_TRUE(WaitFor([&] { return LogHasLineEndingWith(m_pDlg.get(), Q(TEXT_SERVICE_GONE)); }));
    EXPECT_EQ(m_pDlg->StatusLine().text(), Q(TEXT_SERVICE_GONE_STATUS));
    EXPECT_TRUE(m_pDlg->IsServiceView());
    // Apply now changes nothing and says why.
    m_pDlg->ServerField().setText(Q("198.19.0.40"));
    EXPECT_EQ(ApplyAndReadBox(m_pDlg.get()), QString());
    EXPECT_EQ(LogLines(m_pDlg.get()).back(), Q(TEXT_SERVICE_NOT_SENT));
    // And the stats dialog shows the last counts it had.
    m_pDlg->OnSysCommand(IDM_STATSBOX);
    ASSERT_NE(m_pDlg->StatsDialog(), nullptr);
    EXPECT_EQ(m_pDlg->StatsDialog()->ValueOf(Q(TEXT_STATS_REQUESTS)), Q("3"));
}

TEST_F(ServiceView, NoServiceOrARefusalLeavesTheWindowTheRelay) {
    CRelayDlg dlg;
    // Nobody there.
    EXPECT_FALSE(dlg.AttachService(m_strPath));
    // A service that denies this user.
    {
        CFakeService service(m_strPath, "denied");
        EXPECT_FALSE(dlg.AttachService(m_strPath));
    }
    EXPECT_FALSE(dlg.IsServiceView());
    EXPECT_EQ(dlg.windowTitle(), Q(TEXT_MAIN_CAPTION));
}

// A real lanvoyd, run in the private network namespace that ui.RealService
// makes (it binds the relay's ports), with its control socket in a runtime
// directory of the test's own.
class RealService : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("LANVOY_PRIVATE_NETNS") ||
            qEnvironmentVariableIsEmpty("LANVOYD")) {
            GTEST_SKIP() << "needs a private network namespace and LANVOYD";
        }
        ASSERT_TRUE(m_dir.isValid());
        m_strPath = m_dir.filePath("lanvoyd.control").toStdString();
        m_strConfig = m_dir.filePath("lanvoy.ini").toStdString();
        std::ofstream(m_strConfig) << "[Config]\nSiteServerIP=198.19.0.10\n";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", m_dir.path());
        env.insert("LC_ALL", "C.UTF-8");
        for (const char* pszName :
             {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "JOURNAL_STREAM", "LANGUAGE"}) {
            env.remove(pszName);
        }
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Ended with the test, should the test die first.
        m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start(qEnvironmentVariable("LANVOYD"),
                        {"--config", QString::fromStdString(m_strConfig)});
        ASSERT_TRUE(m_process.waitForStarted(5000));
        // Ready once its channel answers.
        QElapsedTimer t;
        t.start();
        while (AskControlStatus(m_strPath, 0, 1000).eOutcome != EControlOutcome::ANSWERED) {
            ASSERT_LT(t.elapsed(), 5000) << "lanvoyd did not answer";
            QTest::qWait(20);
        }
    }
    void TearDown() override {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(5000);
        }
    }
    std::string ReadConfig() const {
        std::ifstream in(m_strConfig);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    QTemporaryDir m_dir;
    std::string m_strPath;
    std::string m_strConfig;
    QProcess m_process;
};

TEST_F(RealService, TheWindowShowsAndSteersTheServiceWhichOutlivesIt) {
    {
        CRelayDlg dlg;
        ASSERT_TRUE(dlg.AttachService(m_strPath));
        dlg.InitDialog();
        dlg.show();
        EXPECT_EQ(dlg.windowTitle(), Q(TEXT_SERVICE_CAPTION));
        EXPECT_EQ(dlg.StatusLine().text(), Q("客户包: 0 , 服务包: 0"));
        EXPECT_EQ(dlg.ServerField().text(), Q("198.19.0.10"));
        // The service's own start-up lines, as its log has them.
        EXPECT_TRUE(LogHasLineEndingWith(&dlg, Q("已就绪...,等待服务端中转请求!")));
        dlg.OnSysCommand(IDM_STATSBOX);
        ASSERT_NE(dlg.StatsDialog(), nullptr);
        ASSERT_TRUE(WaitFor([&] {
            return dlg.StatsDialog()->ValueOf(Q(TEXT_STATS_REQUESTS)) == Q("0");
        })) << (dlg.StatsDialog()->ValueOf(Q(TEXT_STATS_REQUESTS))).toStdString();
        EXPECT_EQ(dlg.StatsDialog()->ValueOf(Q(TEXT_STATS_SERVICE_SETTINGS)),
                  QString::fromStdString(m_strConfig));
        dlg.StatsDialog()->close();

        // A refused address changes nothing.
        dlg.ServerField().setText(Q("198.19.0.256"));
        EXPECT_EQ(ApplyAndReadBox(&dlg), Q(TEXT_INVALID_IP_CAPTION) + "|" + Q(TEXT_INVALID_IP));
        EXPECT_NE(ReadConfig().find("SiteServerIP=198.19.0.10"), std::string::npos);

        // Apply through the service: its lines of the change come live.
        const int nBefore = dlg.LogList().count();
        dlg.ServerField().setText(Q("198.19.0.20"));
        EXPECT_EQ(ApplyAndReadBox(&dlg), QString());
        ASSERT_TRUE(
            WaitFor([&] { return LogHasLineEndingWith(&dlg, Q("SiteServer IP 地址已更新!")); }));
        ASSERT_TRUE(
            WaitFor([&] { return LogHasLineEndingWith(&dlg, Q("SiteServer 地址: 198.19.0.20")); }));
        EXPECT_GT(dlg.LogList().count(), nBefore);
        EXPECT_FALSE(dlg.ApplyButton().isEnabled());
        EXPECT_NE(ReadConfig().find("SiteServerIP=198.19.0.20"), std::string::npos);

        // A reload of the service's own (a new file, then SIGHUP) shows up too.
        std::ofstream(m_strConfig) << "[Config]\nSiteServerIP=198.19.0.30\n";
        ASSERT_GT(m_process.processId(), 0);
        ::kill(static_cast<pid_t>(m_process.processId()), SIGHUP);
        ASSERT_TRUE(
            WaitFor([&] { return LogHasLineEndingWith(&dlg, Q("SiteServer 地址: 198.19.0.30")); }));
        dlg.close();
    }
    // Closing the window left the service running, with the new address.
    EXPECT_FALSE(m_process.waitForFinished(300));
    EXPECT_EQ(m_process.state(), QProcess::Running);
    const CControlAnswer answer = AskControlStatus(m_strPath, 0, 2000);
    ASSERT_EQ(answer.eOutcome, EControlOutcome::ANSWERED);
    EXPECT_EQ(answer.status.strServerText, "198.19.0.30");

    // A window attached when the service stops says so, and relays nothing.
    CRelayDlg dlg;
    ASSERT_TRUE(dlg.AttachService(m_strPath));
    dlg.InitDialog();
    m_process.terminate();
    ASSERT_TRUE(m_process.waitForFinished(5000));
    ASSERT_TRUE(WaitFor([&] { return LogHasLineEndingWith(&dlg, Q(TEXT_SERVICE_GONE)); }));
    EXPECT_EQ(dlg.StatusLine().text(), Q(TEXT_SERVICE_GONE_STATUS));
    // The relay's ports are free: the window did not take them.
    for (uint16_t nPort : {uint16_t(9920), uint16_t(9921)}) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(nPort);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << nPort;
        close(fd);
    }
}

}  // namespace

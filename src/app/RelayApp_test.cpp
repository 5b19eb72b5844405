// The window program's start: its command line, and what it does where the
// single-instance marker is taken or cannot be had.
#include "app/RelayApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/AppTexts.h"
#include "app/WindowOptions.h"
#include "linux/ControlClient.h"
#include "linux/InstanceMarker.h"
#include "relay/Format.h"
#include "ui/NoticeBox.h"
#include "ui/RelayDlg.h"

namespace {

struct COptionsCase {
    std::vector<const char*> vArgs;
    const char* pszError;  // the first line of the refusal; nullptr: accepted
};

const COptionsCase kOptionsCases[] = {
    {{}, nullptr},
    {{"-platform", "offscreen"}, nullptr},
    {{"--platform", "xcb", "-reverse"}, nullptr},
    {{"-style=fusion", "-stylesheet", "a.qss"}, nullptr},
    {{"-display", ":1", "-qmljsdebugger=port:1234"}, nullptr},
    {{"--bogus"}, "lanvoy: unrecognized option '--bogus'"},
    {{"-platformx", "xcb"}, "lanvoy: unrecognized option '-platformx'"},
    {{"-reverse=1"}, "lanvoy: unrecognized option '-reverse=1'"},
    {{"-platform"}, "lanvoy: option '-platform' requires an argument"},
    {{"-reverse", "lanvoy.ini"}, "lanvoy: unexpected argument 'lanvoy.ini'"},
    {{"-"}, "lanvoy: unexpected argument '-'"},
};

TEST(WindowOptionsTest, QtsOwnOptionsAreTakenAndAnythingElseIsAUsageError) {
    for (const COptionsCase& c : kOptionsCases) {
        std::vector<char*> vArgv{const_cast<char*>("lanvoy")};
        std::string strTrace = "lanvoy";
        for (const char* pszArg : c.vArgs) {
            vArgv.push_back(const_cast<char*>(pszArg));
            strTrace += std::string(" ") + pszArg;
        }
        SCOPED_TRACE(strTrace);
        std::string strMessage;
        const EWindowStart eStart =
            CheckWindowOptions(static_cast<int>(vArgv.size()), vArgv.data(), &strMessage);
        if (c.pszError == nullptr) {
            EXPECT_EQ(eStart, EWindowStart::RUN);
            EXPECT_EQ(strMessage, "");
        } else {
            EXPECT_EQ(eStart, EWindowStart::USAGE_ERROR);
            EXPECT_EQ(strMessage,
                      std::string(c.pszError) + "\nTry 'lanvoy --help' for more information.\n");
        }
    }
}

// Watches for modal windows while a call runs: a message box is read and
// dismissed, a main window (the start went on where it must not) is noted
// and closed, so that a fault never leaves the test waiting.
class CModalWatcher {
public:
    CModalWatcher() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { OnTick(); });
        m_timer.start(10);
    }

    QString m_strText, m_strTitle, m_strButton;
    int m_nBoxes = 0;
    int m_nWindows = 0;
    std::vector<std::string> m_vWindowLog;
    QString m_strWindowTitle, m_strWindowStatus;

private:
    void OnTick() {
        QWidget* pModal = QApplication::activeModalWidget();
        if (auto* pBox = qobject_cast<QMessageBox*>(pModal)) {
            ++m_nBoxes;
            m_strText = pBox->text();
            m_strTitle = pBox->windowTitle();
            m_strButton = pBox->button(QMessageBox::Ok) != nullptr
                              ? pBox->button(QMessageBox::Ok)->text()
                              : QString();
            pBox->done(QMessageBox::Ok);
        } else if (auto* pDlg = qobject_cast<CRelayDlg*>(pModal)) {
            ++m_nWindows;
            m_strWindowTitle = pDlg->windowTitle();
            m_strWindowStatus = pDlg->StatusLine().text();
            for (int i = 0; i < pDlg->LogList().count(); ++i) {
                m_vWindowLog.push_back(pDlg->LogList().item(i)->text().toStdString());
            }
            pDlg->reject();
        }
    }

    QTimer m_timer;
};

// Sets an environment variable for the test's length, or unsets it.
class CEnvVar {
public:
    CEnvVar(const char* pszName, const QByteArray* pValue) : m_pszName(pszName) {
        m_bHad = qEnvironmentVariableIsSet(pszName);
        m_strOld = qgetenv(pszName);
        if (pValue != nullptr) {
            qputenv(pszName, *pValue);
        } else {
            qunsetenv(pszName);
        }
    }
    ~CEnvVar() {
        if (m_bHad) {
            qputenv(m_pszName, m_strOld);
        } else {
            qunsetenv(m_pszName);
        }
    }

private:
    const char* m_pszName;
    bool m_bHad = false;
    QByteArray m_strOld;
};

// The control channel of a headless relay, at its least: one client at a
// time is greeted with pszRole and its first requests (status, follow) are
// answered; for a child process that holds the marker as lanvoyd.
void ServeControlChannel(int fdListen, const char* pszRole) {
    for (int i = 0; i < 600; ++i) {  // a minute at most, should the test die
        pollfd pfd{fdListen, POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0) {
            continue;
        }
        const int fd = accept4(fdListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const std::string strGreeting = std::string("lanvoy-control 1 ") + pszRole + "\n";
        [[maybe_unused]] ssize_t n = send(fd, strGreeting.data(), strGreeting.size(), MSG_NOSIGNAL);
        std::string strIn;
        char aBuf[512];
        while (std::count(strIn.begin(), strIn.end(), '\n') < 2 &&
               (n = recv(fd, aBuf, sizeof aBuf, 0)) > 0) {
            strIn.append(aBuf, static_cast<size_t>(n));
        }
        const std::string strReply =
            "status-text 客户包: 5 , 服务包: 4\nlog [08:00:00] started\nok\nok\n";
        n = send(fd, strReply.data(), strReply.size(), MSG_NOSIGNAL);
        // Held open until the window goes.
        while (recv(fd, aBuf, sizeof aBuf, 0) > 0) {
        }
        close(fd);
    }
}

// A process that holds the marker, as another copy of the program would: a
// child of this test that takes it and, for the headless relay's case,
// leaves lanvoyd's note; it waits until it is ended. pszServe: where
// given, it serves a control channel beside the marker, greeting with that
// role.
class CMarkerHolder {
public:
    explicit CMarkerHolder(bool bHeadless, const char* pszServe = nullptr) {
        int aPipe[2];
        if (pipe(aPipe) != 0) {
            return;
        }
        m_nPid = fork();
        if (m_nPid == 0) {
            close(aPipe[0]);
            const bool bHeld = AcquireInstanceMarker() == EInstanceMarker::FIRST_COPY &&
                               (!bHeadless || MarkInstanceHeadless());
            int fdListen = -1;
            if (bHeld && pszServe != nullptr) {
                fdListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                const std::string strPath = InstanceMarkerDir() + "/" + CONTROL_SOCKET_NAME;
                std::strncpy(addr.sun_path, strPath.c_str(), sizeof addr.sun_path - 1);
                unlink(strPath.c_str());
                if (bind(fdListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                    listen(fdListen, 4) != 0) {
                    _exit(1);
                }
            }
            const char ch = bHeld ? '1' : '0';
            [[maybe_unused]] const ssize_t n = write(aPipe[1], &ch, 1);
            if (fdListen >= 0) {
                ServeControlChannel(fdListen, pszServe);
                _exit(0);
            }
            for (int i = 0; i < 600; ++i) {  // a minute at most, should the test die
                usleep(100 * 1000);
            }
            _exit(0);
        }
        close(aPipe[1]);
        char ch = 0;
        m_bHeld = m_nPid > 0 && read(aPipe[0], &ch, 1) == 1 && ch == '1';
        close(aPipe[0]);
    }
    ~CMarkerHolder() {
        if (m_nPid > 0) {
            kill(m_nPid, SIGKILL);
            waitpid(m_nPid, nullptr, 0);
        }
    }
    pid_t Pid() const { return m_nPid; }
    bool IsHeld() const { return m_bHeld; }

private:
    pid_t m_nPid = -1;
    bool m_bHeld = false;
};

struct CHolderCase {
    const char* pszName;
    bool bHeadless;
    int nBoxes;
    int nExitCode;
};

const CHolderCase kHolderCases[] = {
    {"lanvoyd holds it: one box, then the end", true, 1, 1},
    {"another window holds it: silent, as ever", false, 0, 0},
};

TEST(RelayAppTest, TheMarkerHeldByTheHeadlessRelayIsNamedAndAnotherWindowIsNot) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    ASSERT_EQ(chmod(runtime.path().toLocal8Bit().constData(), 0700), 0);
    const QByteArray strRuntime = runtime.path().toLocal8Bit();
    CEnvVar xdg("XDG_RUNTIME_DIR", &strRuntime);
    ASSERT_EQ(QString::fromStdString(InstanceMarkerPath()),
              runtime.filePath(QStringLiteral("CorvaleLanvoyForSiteServer.lock")));

    for (const CHolderCase& c : kHolderCases) {
        SCOPED_TRACE(c.pszName);
        CMarkerHolder holder(c.bHeadless);
        ASSERT_TRUE(holder.IsHeld());

        CModalWatcher watcher;
        CRelayApp theApp;
        EXPECT_FALSE(theApp.InitInstance());

        EXPECT_EQ(watcher.m_nWindows, 0) << "the window opened though the marker is taken";
        EXPECT_EQ(watcher.m_nBoxes, c.nBoxes);
        EXPECT_EQ(theApp.ExitCode(), c.nExitCode);
        if (c.nBoxes > 0) {
            const long long nPid = holder.Pid();
            EXPECT_EQ(watcher.m_strText.toStdString(),
                      FormatText(TEXT_HEADLESS_RUNNING, nPid, nPid));
            EXPECT_TRUE(watcher.m_strText.contains(QStringLiteral("systemctl stop lanvoyd")));
            EXPECT_EQ(watcher.m_strTitle, QString::fromUtf8("提示"));
            EXPECT_EQ(watcher.m_strButton, QString::fromUtf8("确定"));
        }
    }

    // A lanvoyd whose control channel answers: the window shows it, no box,
    // and the relay goes on after the window closes.
    {
        CMarkerHolder relay(true, "read");
        ASSERT_TRUE(relay.IsHeld());
        CModalWatcher watcher;
        CRelayApp theApp;
        EXPECT_FALSE(theApp.InitInstance());
        EXPECT_EQ(watcher.m_nBoxes, 0);
        EXPECT_EQ(watcher.m_nWindows, 1);
        EXPECT_EQ(watcher.m_strWindowTitle, QString::fromUtf8(TEXT_SERVICE_CAPTION));
        EXPECT_EQ(watcher.m_strWindowStatus, QString::fromUtf8("客户包: 5 , 服务包: 4"));
        ASSERT_EQ(watcher.m_vWindowLog.size(), 2u);
        EXPECT_EQ(watcher.m_vWindowLog[1], "[08:00:00] started");
        EXPECT_EQ(theApp.ExitCode(), 0);
        EXPECT_EQ(waitpid(relay.Pid(), nullptr, WNOHANG), 0) << "the relay ended with the window";
    }

    // lanvoyd's note, left behind by a relay that was killed, names nobody
    // once a window holds the marker.
    {
        CMarkerHolder relay(true);
        ASSERT_TRUE(relay.IsHeld());
    }
    CMarkerHolder window(false);
    ASSERT_TRUE(window.IsHeld());
    ASSERT_TRUE(QFile::exists(QString::fromStdString(InstanceMarkerPath() + ".headless")));
    CModalWatcher watcher;
    CRelayApp theApp;
    theApp.InitInstance();
    EXPECT_EQ(watcher.m_nBoxes, 0);
    EXPECT_EQ(watcher.m_nWindows, 0);
    EXPECT_EQ(theApp.ExitCode(), 0);
}

// Qt's own texts read as the program's: the standard buttons of a box that
// sets none of its own.
TEST(RelayAppTest, TheToolkitsStandardButtonsAreChinese) {
    if (!InstallToolkitTranslations()) {
        GTEST_SKIP() << "Qt's Chinese translations (qt6-translations-l10n) are not installed";
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("t"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QString::fromUtf8("确定"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QString::fromUtf8("取消"));
}

// With no directory of its own for the marker (another user made the
// fallback first), the window still starts, and its log says so once. It
// opens the real ports: run in a network namespace of its own.
TEST(RealEndpoints, AMarkerPlantedByAnotherUserNeitherStopsTheWindowNorIsUsed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "planting another user's directory needs root";
    }
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string strTmp = tmp.path().toStdString();
    ASSERT_EQ(chmod(strTmp.c_str(), 01777), 0);
    const std::string strPlanted = strTmp + "/lanvoy-" + std::to_string(geteuid());
    ASSERT_EQ(mkdir(strPlanted.c_str(), 0700), 0);
    ASSERT_EQ(chown(strPlanted.c_str(), 65534, 65534), 0);
    const QByteArray strTmpEnv = tmp.path().toLocal8Bit();
    CEnvVar tmpdir("TMPDIR", &strTmpEnv);
    CEnvVar xdg("XDG_RUNTIME_DIR", nullptr);
    if (!InstanceMarkerDir().empty()) {
        GTEST_SKIP() << "this user has a runtime directory of its own: " << InstanceMarkerDir();
    }

    CModalWatcher watcher;
    CRelayApp theApp;
    theApp.InitInstance();
    EXPECT_EQ(watcher.m_nBoxes, 0);
    EXPECT_EQ(watcher.m_nWindows, 1);
    EXPECT_EQ(theApp.ExitCode(), 0);
    int nMarkerLines = 0;
    for (const std::string& strLine : watcher.m_vWindowLog) {
        if (strLine.size() > std::strlen(TEXT_INSTANCE_MARKER_UNAVAILABLE) &&
            strLine.compare(strLine.size() - std::strlen(TEXT_INSTANCE_MARKER_UNAVAILABLE),
                            std::string::npos, TEXT_INSTANCE_MARKER_UNAVAILABLE) == 0) {
            ++nMarkerLines;
        }
    }
    EXPECT_EQ(nMarkerLines, 1);
    // The planted directory is left as it was, and nothing went into it.
    struct stat st;
    ASSERT_EQ(lstat(strPlanted.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_TRUE(std::filesystem::is_empty(strPlanted));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

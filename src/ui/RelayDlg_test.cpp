#include "ui/RelayDlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <time.h>

#include "relay/FakeRelay_test.h"
#include "relay/Format.h"
#include "relay/NetAddress.h"
#include "relay/RelayConstants.h"
#include "relay/RelayTexts.h"
#include "ui/AboutDlg.h"
#include "ui/StatsDlg.h"
#include "ui/DialogGeometry.h"
#include "ui/ProgramIcon.h"

namespace {

std::string ReadFile(const QString& strPath) {
    std::ifstream in(strPath.toStdString(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs fn on the next modal window to open, once, from a timer armed before
// the call that opens it.
void WhenModal(std::function<void(QWidget*)> fn) {
    auto* pTimer = new QTimer;
    auto* pElapsed = new QElapsedTimer;
    pElapsed->start();
    QObject::connect(pTimer, &QTimer::timeout, [pTimer, pElapsed, fn] {
        QWidget* pModal = QApplication::activeModalWidget();
        if (pModal != nullptr || pElapsed->elapsed() > 5000) {
            pTimer->stop();
            pTimer->deleteLater();
            delete pElapsed;
            if (pModal != nullptr) {
                fn(pModal);
            }
        }
    });
    pTimer->start(10);
}

// The text after the time stamp of a log line.
std::string LineText(const QListWidgetItem* pItem) {
    const QString strLine = pItem->text();
    return strLine.mid(strLine.indexOf(QLatin1String("] ")) + 2).toStdString();
}

// A clock that reads whatever the test set, in UTC.
class CSetClock : public IClock {
public:
    int64_t Now() override { return m_nNow; }
    bool ToLocalTime(int64_t nTime, CLocalTime* pLocal) override {
        const time_t t = static_cast<time_t>(nTime);
        struct tm parts {};
        if (gmtime_r(&t, &parts) == nullptr) {
            return false;
        }
        *pLocal = LocalTimeFromTm(parts);
        return true;
    }
    int64_t m_nNow = 0;
};

std::vector<std::string> LogLines(CRelayDlg& dlg) {
    std::vector<std::string> v;
    for (int i = 0; i < dlg.LogList().count(); ++i) {
        v.push_back(dlg.LogList().item(i)->text().toStdString());
    }
    return v;
}

std::vector<std::string> LogTexts(CRelayDlg& dlg) {
    std::vector<std::string> v;
    for (int i = 0; i < dlg.LogList().count(); ++i) {
        v.push_back(LineText(dlg.LogList().item(i)));
    }
    return v;
}

class RelayDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_strIni = m_dir.filePath(QStringLiteral("lanvoy.ini"));
    }

    void Open(const std::string& strStored, IClock* pClock = nullptr) {
        if (!strStored.empty()) {
            std::ofstream(m_strIni.toStdString()) << "[Config]\nSiteServerIP=" << strStored << "\n";
        }
        m_pSettings = std::make_unique<CIniServerSettings>(m_strIni.toStdString());
        CRelayDlgParts parts;
        parts.pSettings = m_pSettings.get();
        parts.pLayer = &m_layer;
        parts.pClient = &m_client;
        parts.pServer = &m_server;
        parts.pClock = pClock;
        m_pDlg = std::make_unique<CRelayDlg>(nullptr, parts);
        m_pDlg->InitDialog();
        m_pDlg->show();
        m_pDlg->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_pDlg.get()));
        QApplication::processEvents();
    }

    // A request as the client-facing endpoint would deliver it.
    void Request(const std::string& strLabel) {
        std::string strRecord(RELAY_RECORD_SIZE, '\0');
        strRecord.replace(RELAY_LABEL_OFFSET, strLabel.size(), strLabel);
        uint32_t nSender = 0;
        ParseDottedDecimal("198.18.0.11", &nSender);
        m_client.Queue(strRecord, nSender, CLIENT_PORT);
        m_pDlg->Engine().OnSocketReceive(&m_client);
    }

    QTemporaryDir m_dir;
    QString m_strIni;
    std::unique_ptr<CIniServerSettings> m_pSettings;
    CFakeLayer m_layer;
    CFakeEndpoint m_client;
    CFakeEndpoint m_server;
    std::unique_ptr<CRelayDlg> m_pDlg;
};

// Both pictures of the icon come out of the program's resources at their
// sizes, and the resources carry no file times: a build must not depend on
// when its icons were checked out.
TEST(ProgramIconTest, PicturesLoadFromResourcesWithoutFileTimes) {
    for (const int nSize : {32, 16}) {
        const QString strPath = QStringLiteral(":/lanvoy/lanvoy-%1.png").arg(nSize);
        const QPixmap pixmap(strPath);
        EXPECT_EQ(pixmap.size(), QSize(nSize, nSize)) << strPath.toStdString();
        EXPECT_FALSE(QFileInfo(strPath).lastModified().isValid())
            << strPath.toStdString() << " carries the time "
            << QFileInfo(strPath).lastModified().toString(Qt::ISODate).toStdString();
    }
    const QList<QSize> sizes = ProgramIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(32, 32)) && sizes.contains(QSize(16, 16)));
}

TEST_F(RelayDlgTest, OpensAsTheTemplateSays) {
    Open("198.19.0.10");
    CRelayDlg& dlg = *m_pDlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Velmaro - Lanvoy"));
    const CDialogBaseUnits units = DialogBaseUnits(dlg.font());
    EXPECT_EQ(dlg.size(), DialogUnitsToPixels(units, 0, 0, 320, 200).size());
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dlg.windowIcon().isNull());

    EXPECT_EQ(dlg.ServerField().text(), QStringLiteral("198.19.0.10"));
    EXPECT_FALSE(dlg.ApplyButton().isEnabled());
    EXPECT_EQ(dlg.ApplyButton().text(), QString::fromUtf8("应用 (&A)"));
    EXPECT_FALSE(dlg.ApplyButton().isDefault());
    EXPECT_FALSE(dlg.ApplyButton().autoDefault());
    EXPECT_EQ(dlg.StatusLine().text(), QString::fromUtf8("客户包: 0 , 服务包: 0"));
    EXPECT_EQ(LogTexts(dlg), (std::vector<std::string>{"已就绪...,等待客户端中转请求!",
                                                       "已就绪...,等待服务端中转请求!"}));
    EXPECT_TRUE(dlg.ServerField().hasFocus());
    // Tab order: the field, Apply (while enabled), the log.
    QTest::keyClick(&dlg.ServerField(), Qt::Key_Tab);
    EXPECT_EQ(dlg.focusWidget(), &dlg.LogList());  // Apply is disabled
    QTest::keyClick(&dlg.LogList(), Qt::Key_Tab);
    EXPECT_EQ(dlg.focusWidget(), &dlg.ServerField());
    QTest::keyClick(&dlg.ServerField(), Qt::Key_0);
    QTest::keyClick(&dlg.ServerField(), Qt::Key_Tab);
    EXPECT_EQ(dlg.focusWidget(), &dlg.ApplyButton());
    QTest::keyClick(&dlg.ApplyButton(), Qt::Key_Tab);
    EXPECT_EQ(dlg.focusWidget(), &dlg.LogList());
    // Controls at their template rectangles.
    EXPECT_EQ(dlg.ServerField().geometry(), DialogUnitsToPixels(units, 228, 3, 53, 12));
    EXPECT_EQ(dlg.LogList().geometry(), DialogUnitsToPixels(units, 4, 17, 312, 178));
    // The log line format.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] "))
            .match(dlg.LogList().item(0)->text())
            .hasMatch());
}

TEST_F(RelayDlgTest, StatusLineAndLogFollowTheRelay) {
    Open("198.19.0.10");
    Request("PC-1");
    EXPECT_EQ(m_pDlg->StatusLine().text(), QString::fromUtf8("客户包: 1 , 服务包: 0"));
    EXPECT_EQ(LogTexts(*m_pDlg).back(), "Client [PC-1] -> -> -> Server [198.19.0.10]");
    ASSERT_EQ(m_server.m_vSent.size(), 1u);

    // The bound, and the view kept at the end.
    for (int i = 0; i < 1100; ++i) {
        Request("PC-2");
    }
    QApplication::processEvents();
    EXPECT_LE(m_pDlg->LogList().count(), 1001);
    QScrollBar* pBar = m_pDlg->LogList().verticalScrollBar();
    EXPECT_EQ(pBar->value(), pBar->maximum());
}

// The list shows the lines in the order they came, shown at once or held
// for a batch, although their texts sort otherwise: two lines within one
// second whose texts sort the other way round, and lines after the clock went
// back, whose stamps sort before the older ones. A list that sorts its items
// or inserts each line at its sorted place fails here.
TEST_F(RelayDlgTest, LinesKeepTheirOrderThoughTheirTextsSortOtherwise) {
    CSetClock clock;
    clock.m_nNow = 1798761600;  // 2027-01-01 00:00:00 UTC
    Open("198.19.0.10", &clock);
    Request("PC-2");
    Request("PC-1");  // the same second
    clock.m_nNow -= 1;
    Request("PC-0");  // after the clock went back a second
    clock.m_nNow = 86400;
    m_pDlg->Batch().Open();  // held, then shown together
    Request("PC-9");
    Request("PC-8");
    m_pDlg->Batch().Close();
    const std::vector<std::string> vWant = {
        "[2027-01-01 00:00:00] 已就绪...,等待客户端中转请求!",
        "[2027-01-01 00:00:00] 已就绪...,等待服务端中转请求!",
        "[2027-01-01 00:00:00] Client [PC-2] -> -> -> Server [198.19.0.10]",
        "[2027-01-01 00:00:00] Client [PC-1] -> -> -> Server [198.19.0.10]",
        "[2026-12-31 23:59:59] Client [PC-0] -> -> -> Server [198.19.0.10]",
        "[1970-01-02 00:00:00] Client [PC-9] -> -> -> Server [198.19.0.10]",
        "[1970-01-02 00:00:00] Client [PC-8] -> -> -> Server [198.19.0.10]",
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_pDlg->LogList().count() >= 7; }, 10000));
    EXPECT_EQ(LogLines(*m_pDlg), vWant);
}

// A request that comes at once after the start, with the server given as a
// host name, reaches the server: the lookup started with the window, and a
// request that came before it returned waits for it.
TEST_F(RelayDlgTest, FirstRequestToAHostNameServerIsSent) {
    std::ofstream(m_strIni.toStdString()) << "[Config]\nSiteServerIP=localhost\n";
    m_pSettings = std::make_unique<CIniServerSettings>(m_strIni.toStdString());
    m_pDlg = std::make_unique<CRelayDlg>(
        nullptr, CRelayDlgParts{m_pSettings.get(), &m_layer, &m_client, &m_server});
    m_pDlg->InitDialog();
    Request("PC-1");
    for (int i = 0; i < 500 && m_server.m_vSent.empty(); ++i) {
        QTest::qWait(10);
    }
    ASSERT_EQ(m_server.m_vSent.size(), 1u);
    EXPECT_EQ(m_server.m_vSent[0].nAddr >> 24, 127u);
    EXPECT_EQ(m_server.m_vSent[0].nPort, SERVER_PORT);
    EXPECT_EQ(m_pDlg->Engine().GetClientPackets(), 1);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return m_pDlg->StatusLine().text() == QString::fromUtf8("客户包: 1 , 服务包: 0"); },
        5000))
        << m_pDlg->StatusLine().text().toStdString();
    // localhost is this host: the window says so once, before or after the
    // request's line as the lookup's end falls.
    const auto vTexts = LogTexts(*m_pDlg);
    EXPECT_EQ(std::count(vTexts.begin(), vTexts.end(), "Client [PC-1] -> -> -> Server [localhost]"),
              1);
    EXPECT_EQ(std::count(vTexts.begin(), vTexts.end(),
                         FormatText(TEXT_SERVER_IS_OWN_ADDRESS, "localhost")),
              1);
}

TEST_F(RelayDlgTest, RefusedAddressShowsTheMessageAndSelectsTheField) {
    Open("198.19.0.10");
    const std::string strFileBefore = ReadFile(m_strIni);
    m_pDlg->ServerField().clear();
    QTest::keyClicks(&m_pDlg->ServerField(), QStringLiteral("198.19.0"));
    ASSERT_TRUE(m_pDlg->ApplyButton().isEnabled());

    QString strText, strTitle, strButton;
    QMessageBox::Icon eIcon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    WhenModal([&](QWidget* pModal) {
        auto* pBox = qobject_cast<QMessageBox*>(pModal);
        ASSERT_NE(pBox, nullptr);
        strText = pBox->text();
        strTitle = pBox->windowTitle();
        eIcon = pBox->icon();
        buttons = pBox->standardButtons();
        strButton = pBox->button(QMessageBox::Ok)->text();
        pBox->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(&m_pDlg->ApplyButton(), Qt::LeftButton);

    EXPECT_EQ(strText, QString::fromUtf8("IP 地址无效,请重输!"));
    EXPECT_EQ(strTitle, QString::fromUtf8("提示"));
    EXPECT_EQ(eIcon, QMessageBox::Information);
    EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // The button speaks the window's language, as the About box's does.
    EXPECT_EQ(strButton, QString::fromUtf8("确定"));
    EXPECT_EQ(m_pDlg->ServerField().selectedText(), QStringLiteral("198.19.0"));
    EXPECT_EQ(m_pDlg->focusWidget(), &m_pDlg->ServerField());
    EXPECT_TRUE(m_pDlg->ApplyButton().isEnabled());
    EXPECT_EQ(ReadFile(m_strIni), strFileBefore);
    EXPECT_EQ(m_pDlg->Engine().GetServerIP(), "198.19.0.10");
    EXPECT_EQ(m_pDlg->LogList().count(), 2);
}

TEST_F(RelayDlgTest, AcceptedAddressIsStoredAndInServiceAtOnce) {
    Open("");
    EXPECT_EQ(LogTexts(*m_pDlg).front(),
              "已就绪...,SiteServer地址未设置,客户端数据包将不能中转到服务端!");
    QTest::keyClicks(&m_pDlg->ServerField(), QStringLiteral("198.19.0.20"));
    QTest::mouseClick(&m_pDlg->ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(ReadFile(m_strIni), "[Config]\nSiteServerIP=198.19.0.20\n");
    EXPECT_EQ(LogTexts(*m_pDlg).back(), "SiteServer IP 地址已更新!");
    EXPECT_FALSE(m_pDlg->ApplyButton().isEnabled());
    Request("PC-3");
    ASSERT_EQ(m_server.m_vSent.size(), 1u);
    EXPECT_EQ(AddrToText(m_server.m_vSent[0].nAddr), "198.19.0.20");
}

TEST_F(RelayDlgTest, ApplyButtonFollowsEveryChangeOfTheField) {
    Open("198.19.0.10");
    QLineEdit& field = m_pDlg->ServerField();
    field.setFocus();
    field.end(false);
    EXPECT_FALSE(m_pDlg->ApplyButton().isEnabled());
    QTest::keyClick(&field, Qt::Key_1);
    EXPECT_TRUE(m_pDlg->ApplyButton().isEnabled());
    QTest::keyClick(&field, Qt::Key_Backspace);  // typed back to the address in service
    EXPECT_EQ(field.text(), QStringLiteral("198.19.0.10"));
    EXPECT_TRUE(m_pDlg->ApplyButton().isEnabled());
    QTest::mouseClick(&m_pDlg->ApplyButton(), Qt::LeftButton);
    EXPECT_FALSE(m_pDlg->ApplyButton().isEnabled());
    EXPECT_EQ(LogTexts(*m_pDlg).back(), "SiteServer IP 地址已更新!");
}

TEST_F(RelayDlgTest, KeyboardEscapeEnterAndAltA) {
    Open("198.19.0.10");
    QLineEdit& field = m_pDlg->ServerField();

    // Escape, wherever the focus is, changes nothing.
    QTest::keyClick(&field, Qt::Key_Escape);
    QTest::keyClick(&m_pDlg->LogList(), Qt::Key_Escape);
    QTest::keyClick(m_pDlg.get(), Qt::Key_Escape);
    EXPECT_TRUE(m_pDlg->isVisible());
    EXPECT_EQ(m_pDlg->result(), 0);

    // Enter in the field applies, and the window stays.
    field.setText(QStringLiteral("198.19.0.30"));
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_TRUE(m_pDlg->isVisible());
    EXPECT_EQ(m_pDlg->Engine().GetServerIP(), "198.19.0.30");
    EXPECT_FALSE(m_pDlg->ApplyButton().isEnabled());
    const int nLines = m_pDlg->LogList().count();
    // With Apply disabled, Enter and Alt+A do nothing.
    QTest::keyClick(&field, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(&field, Qt::Key_A, Qt::AltModifier);
    QTest::qWait(300);  // a mnemonic presses its button after a short animation
    EXPECT_EQ(m_pDlg->LogList().count(), nLines);

    // Alt+A presses Apply while it is enabled.
    field.setText(QStringLiteral("198.19.0.40"));
    QTest::keyClick(&field, Qt::Key_A, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_pDlg->Engine().GetServerIP() == "198.19.0.40"; }));
    EXPECT_EQ(m_pDlg->LogList().count(), nLines + 1);
    EXPECT_TRUE(m_pDlg->isVisible());
}

TEST_F(RelayDlgTest, WindowMenuOpensTheAboutBoxWhileRelayingGoesOn) {
    Open("198.19.0.10");
    QStringList vTexts;
    for (QAction* pAction : m_pDlg->WindowMenu().actions()) {
        vTexts << (pAction->isSeparator() ? QStringLiteral("-") : pAction->text());
    }
    EXPECT_EQ(vTexts,
              (QStringList{QString::fromUtf8("最小化(&N)"), QString::fromUtf8("关闭(&C)\tAlt+F4"),
                           QStringLiteral("-"), QString::fromUtf8("关于 Lanvoy(&A)..."),
                           QString::fromUtf8("统计信息(&S)...")}));

    QString strCaption, strVersion;
    bool bOkDefault = false;
    QString strStatusBehind;
    WhenModal([&](QWidget* pModal) {
        auto* pAbout = qobject_cast<CAboutDlg*>(pModal);
        ASSERT_NE(pAbout, nullptr);
        strCaption = pAbout->windowTitle();
        for (QLabel* pLabel : pAbout->findChildren<QLabel*>()) {
            if (!pLabel->text().isEmpty()) {
                strVersion = pLabel->text();
            }
        }
        bOkDefault = pAbout->OkButton()->isDefault();
        QTimer::singleShot(0, [this] { Request("behind"); });  // a datagram while the box is open
        QTimer::singleShot(50, [&, pAbout] {
            strStatusBehind = m_pDlg->StatusLine().text();
            QTest::keyClick(pAbout, Qt::Key_Escape);  // Escape does close the About box
        });
    });
    m_pDlg->WindowMenu().actions().at(3)->trigger();

    EXPECT_EQ(strCaption, QString::fromUtf8("关于 Lanvoy"));
    EXPECT_EQ(strVersion, QStringLiteral("Lanvoy Version 1.0"));
    EXPECT_TRUE(bOkDefault);
    EXPECT_EQ(strStatusBehind, QString::fromUtf8("客户包: 1 , 服务包: 0"));
    EXPECT_EQ(LogTexts(*m_pDlg).back(), "Client [behind] -> -> -> Server [198.19.0.10]");
    EXPECT_TRUE(m_pDlg->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Every command with the About id in its high bits opens it; Enter, OK
    // and the close box close it.
    const std::function<void(CAboutDlg*)> kClosers[] = {
        [](CAboutDlg* p) { QTest::keyClick(p, Qt::Key_Return); },
        [](CAboutDlg* p) { p->OkButton()->click(); },
        [](CAboutDlg* p) { p->close(); },
    };
    for (const auto& fnClose : kClosers) {
        bool bSeen = false;
        WhenModal([&](QWidget* pModal) {
            auto* pAbout = qobject_cast<CAboutDlg*>(pModal);
            bSeen = pAbout != nullptr;
            if (pAbout != nullptr) {
                fnClose(pAbout);
            }
        });
        m_pDlg->OnSysCommand(0x0017);
        EXPECT_TRUE(bSeen);
        EXPECT_TRUE(m_pDlg->isVisible());
    }
}

TEST_F(RelayDlgTest, TheStatisticsDialogShowsWhyADatagramWasDroppedWhileRelayingGoesOn) {
    Open("198.19.0.10");
    uint32_t nSender = 0;
    ParseDottedDecimal("198.18.0.11", &nSender);
    m_client.Queue(std::string(RELAY_RECORD_SIZE, 'w'), nSender, 4444);  // a wrong port
    m_pDlg->Engine().OnSocketReceive(&m_client);
    EXPECT_EQ(m_pDlg->StatsDialog(), nullptr);  // nothing is made before it is asked for

    QAction* pStats = m_pDlg->WindowMenu().actions().back();
    ASSERT_EQ(pStats->text(), QString::fromUtf8("统计信息(&S)..."));
    pStats->trigger();
    CStatsDlg* pDlg = m_pDlg->StatsDialog();
    ASSERT_NE(pDlg, nullptr);
    EXPECT_TRUE(pDlg->isVisible());
    EXPECT_FALSE(pDlg->isModal());
    EXPECT_EQ(pDlg->windowTitle(), QString::fromUtf8("统计信息"));
    EXPECT_EQ(pDlg->ValueOf(QString::fromUtf8("丢弃 (客户端侧, 端口不符)")), QStringLiteral("1"));
    EXPECT_EQ(pDlg->ValueOf(QString::fromUtf8("丢弃 (服务端侧, 端口不符)")), QStringLiteral("0"));
    EXPECT_EQ(pDlg->ValueOf(QString::fromUtf8("客户包 (已中转请求)")), QStringLiteral("0"));
    EXPECT_EQ(pDlg->ValueOf(QString::fromUtf8("最近中转请求")), QStringLiteral("-"));

    // The window relays on while it is open, and the dialog follows within
    // its refresh.
    Request("PC-2");
    EXPECT_EQ(m_pDlg->StatusLine().text(), QString::fromUtf8("客户包: 1 , 服务包: 0"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return pDlg->ValueOf(QString::fromUtf8("客户包 (已中转请求)")) == "1"; },
        3 * CStatsDlg::REFRESH_MS));
    EXPECT_NE(pDlg->ValueOf(QString::fromUtf8("最近中转请求")), QStringLiteral("-"));

    // Closed and asked for again: the same dialog, shown afresh.
    pDlg->CloseButton().click();
    EXPECT_FALSE(pDlg->isVisible());
    m_pDlg->OnSysCommand(0x0031);
    EXPECT_EQ(m_pDlg->StatsDialog(), pDlg);
    EXPECT_TRUE(pDlg->isVisible());
    EXPECT_TRUE(m_pDlg->isVisible());
}

TEST_F(RelayDlgTest, ClosingClosesBothEndpointsAndWritesNothing) {
    Open("198.19.0.10");
    const std::string strFileBefore = ReadFile(m_strIni);
    m_pDlg->WindowMenu().actions().at(1)->trigger();  // Close
    EXPECT_FALSE(m_pDlg->isVisible());
    EXPECT_EQ(m_client.m_nCloses, 1);
    EXPECT_EQ(m_server.m_nCloses, 1);
    EXPECT_EQ(ReadFile(m_strIni), strFileBefore);
}

TEST_F(RelayDlgTest, PicturesOfBothWindows) {
    Open("198.19.0.10");
    Request("\xB2\xE2\xCA\xD4-PC");  // a GBK label
    m_pDlg->ServerField().setText(QStringLiteral("198.19.0.10"));
    QDir().mkpath(QStringLiteral(LANVOY_SCREENSHOT_DIR));
    EXPECT_TRUE(m_pDlg->grab().save(QStringLiteral(LANVOY_SCREENSHOT_DIR "/main-window.png")));
    CAboutDlg about(m_pDlg.get());
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    EXPECT_TRUE(about.grab().save(QStringLiteral(LANVOY_SCREENSHOT_DIR "/about-box.png")));
}

// The cases below open real sockets: they run only in a private network
// namespace (tests/run-in-netns.sh), never on the host's ports.
TEST_F(RelayDlgTest, TheTextCursorRestsAfterAWhileWithoutInputAndBlinksOnInput) {
    const int nFlashMs = QApplication::cursorFlashTime();
    ASSERT_GT(nFlashMs, 0);
    Open("198.19.0.10");
    m_pDlg->SetCaretBlinkTimeout(50);
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::cursorFlashTime() == 0; }, 2000));
    QTest::keyClick(&m_pDlg->ServerField(), Qt::Key_End);
    EXPECT_EQ(QApplication::cursorFlashTime(), nFlashMs);
    m_pDlg->SetCaretBlinkTimeout(50);
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::cursorFlashTime() == 0; }, 2000));
    m_pDlg.reset();  // the setting is left as it was found
    EXPECT_EQ(QApplication::cursorFlashTime(), nFlashMs);
}

// An endpoint that binds a port the system picks, leaving 9920 and 9921 to
// the test's own client and server.
class CAnyPortSocket : public CRelaySocket {
public:
    explicit CAnyPortSocket(IEventLoop* pLoop) : CRelaySocket(pLoop) {}
    bool Create(uint16_t) override { return CRelaySocket::Create(0); }
};

// The server's address in these cases: another than the clients' 127.0.0.1,
// for a request from the server's own address is a relay loop, not relayed.
const QHostAddress SERVER_LOOPBACK(QStringLiteral("127.0.0.2"));
constexpr uint32_t SERVER_LOOPBACK_ADDR = 0x7F000002u;

class RealEndpoints : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("LANVOY_PRIVATE_NETNS")) {
            GTEST_SKIP() << "runs in a private network namespace only";
        }
        ASSERT_TRUE(m_dir.isValid());
        m_strIni = m_dir.filePath(QStringLiteral("lanvoy.ini"));
    }

    // The window with real endpoints on ports the system picks, relaying to
    // SERVER_LOOPBACK. The window's core wires them as it wires its own.
    CRelayDlg& OpenOnAnyPorts() {
        std::ofstream(m_strIni.toStdString()) << "[Config]\nSiteServerIP=127.0.0.2\n";
        m_pSettings = std::make_unique<CIniServerSettings>(m_strIni.toStdString());
        m_pDlg = std::make_unique<CRelayDlg>(
            nullptr, CRelayDlgParts{m_pSettings.get(), &m_layer, &m_client, &m_server});
        EXPECT_TRUE(m_pDlg->InitDialog());
        m_pDlg->show();
        return *m_pDlg;
    }

    QTemporaryDir m_dir;
    QString m_strIni;
    std::unique_ptr<CIniServerSettings> m_pSettings;
    CPosixSocketLayer m_layer;
    CQtEventLoop m_loop;
    CAnyPortSocket m_client{&m_loop}, m_server{&m_loop};
    std::unique_ptr<CRelayDlg> m_pDlg;
};

TEST_F(RealEndpoints, RelayingGoesOnBehindTheMessageBox) {
    CRelayDlg& dlg = OpenOnAnyPorts();
    CAnyPortSocket& client = m_client;

    QUdpSocket peerClient, peerServer;
    ASSERT_TRUE(peerClient.bind(QHostAddress::LocalHost, CLIENT_PORT));
    ASSERT_TRUE(peerServer.bind(SERVER_LOOPBACK, SERVER_PORT));
    QByteArray request(RELAY_RECORD_SIZE, 'q');

    bool bForwarded = false;
    QString strStatus;
    WhenModal([&](QWidget* pModal) {
        peerClient.writeDatagram(request, QHostAddress::LocalHost, client.LocalPort());
        bForwarded = QTest::qWaitFor([&] { return peerServer.hasPendingDatagrams(); }, 3000);
        const bool bCounted = QTest::qWaitFor(
            [&] { return dlg.StatusLine().text().startsWith(QString::fromUtf8("客户包: 1")); },
            3000);
        EXPECT_TRUE(bCounted);
        strStatus = dlg.StatusLine().text();
        qobject_cast<QMessageBox*>(pModal)->button(QMessageBox::Ok)->click();
    });
    dlg.ServerField().setText(QStringLiteral("bad address"));
    dlg.OnApply();  // the refusal's message box

    EXPECT_TRUE(bForwarded);
    EXPECT_EQ(strStatus, QString::fromUtf8("客户包: 1 , 服务包: 0"));
    QByteArray got(RECV_BUFFER_SIZE, 0);
    EXPECT_EQ(peerServer.readDatagram(got.data(), got.size()), RELAY_RECORD_SIZE);
    EXPECT_EQ(got.left(RELAY_RECORD_SIZE), request);
}

// Datagrams dropped by the kernel at each local UDP port of this namespace.
std::map<unsigned, long> UdpDrops() {
    std::map<unsigned, long> drops;
    std::ifstream in("/proc/net/udp");
    std::string strLine;
    std::getline(in, strLine);
    while (std::getline(in, strLine)) {
        std::istringstream fields(strLine);
        std::string strSlot, strLocal, strField;
        fields >> strSlot >> strLocal;
        long nLast = 0;
        while (fields >> strField) {
            nLast = std::strtol(strField.c_str(), nullptr, 10);
        }
        drops[std::stoul(strLocal.substr(strLocal.find(':') + 1), nullptr, 16)] += nLast;
    }
    return drops;
}

long ResidentKb() {
    std::ifstream in("/proc/self/status");
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (strLine.rfind("VmRSS:", 0) == 0) {
            return std::strtol(strLine.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

int BoundLoopback(uint16_t nPort, uint32_t nAddr = INADDR_LOOPBACK) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(nAddr);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        return fd;
    }
    if (fd >= 0) {
        close(fd);
    }
    return -1;
}

struct CFloodCount {
    long nSent = 0;
    long nRequests = 0;  // relayable: 1..512 bytes from the client port to the client side
    long nAnswers = 0;   // relayable: 1..512 bytes from the server to the server side
};

// Random datagrams of 0..65507 bytes (half of them 0..600) from three
// senders to both endpoints, paced, bounded in count and time.
CFloodCount Flood(uint16_t nClientSide, uint16_t nServerSide, long nCount, int nRate) {
    CFloodCount count;
    const int aFd[3] = {BoundLoopback(CLIENT_PORT),
                        BoundLoopback(SERVER_PORT, SERVER_LOOPBACK_ADDR), BoundLoopback(5555)};
    if (aFd[0] < 0 || aFd[1] < 0 || aFd[2] < 0) {
        return count;
    }
    std::mt19937_64 rng(20261220);
    std::vector<uint8_t> data(65507);
    std::vector<uint8_t> sink(65536);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < nCount; ++i) {
        const uint64_t r = rng();
        const size_t nSize = (r & 1) ? (r >> 1) % 601 : (r >> 1) % 65508;
        const int nSender = static_cast<int>((r >> 20) % 3);
        const bool bToClientSide = ((r >> 24) & 1) != 0;
        for (size_t j = 0; j < nSize; j += 8) {
            const uint64_t v = rng();
            std::memcpy(data.data() + j, &v, std::min<size_t>(8, nSize - j));
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(bToClientSide ? nClientSide : nServerSide);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (sendto(aFd[nSender], data.data(), nSize, 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to) < 0) {
            continue;
        }
        ++count.nSent;
        const bool bSmall = nSize >= 1 && nSize <= 512;
        count.nRequests += bSmall && nSender == 0 && bToClientSide;
        count.nAnswers += bSmall && nSender == 1 && !bToClientSide;
        while (recv(aFd[1], sink.data(), sink.size(), MSG_DONTWAIT) >= 0) {
        }
        const auto due = start + std::chrono::microseconds(i * 1000000LL / nRate);
        if (i % 16 == 0) {
            std::this_thread::sleep_until(due);
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) {
            break;
        }
    }
    for (int fd : aFd) {
        close(fd);
    }
    return count;
}

// While the flood runs, a probe posted to the window's thread every 50 ms
// must be answered within PROBE_BOUND: a window that stalls never answers,
// a loaded machine is merely slow. How long the answers and the gaps between
// a timer's ticks took is printed, as figures.
constexpr auto PROBE_BOUND = std::chrono::seconds(2);

TEST_F(RealEndpoints, FloodKeepsTheWindowResponsiveAndEveryDatagramCounted) {
    CRelayDlg& dlg = OpenOnAnyPorts();
    const uint16_t nClientSide = m_client.LocalPort();
    const uint16_t nServerSide = m_server.LocalPort();

    // A timer of the window's own thread: the longest gap between its ticks,
    // and the resident memory on the way.
    QElapsedTimer clock;
    clock.start();
    qint64 nLastTick = 0, nLongestGap = 0;
    std::vector<long> aResident;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 nNow = clock.elapsed();
        nLongestGap = std::max(nLongestGap, nNow - nLastTick);
        nLastTick = nNow;
        if (aResident.size() < 100000) {
            aResident.push_back(ResidentKb());
        }
    });

    const long nCount = 200000;
    std::atomic<bool> bDone{false};
    CFloodCount sent;
    std::thread flood([&] {
        sent = Flood(nClientSide, nServerSide, nCount, 40000);
        bDone = true;
    });
    // Shared, since a probe left unanswered may still run after the prober.
    auto pAnswered = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> bProberDone{false};
    std::atomic<int> nUnanswered{0};
    std::atomic<long long> nLongestAnswerMs{0};
    std::thread prober([&] {
        for (int nProbe = 1; !bDone; ++nProbe) {
            const auto tPosted = std::chrono::steady_clock::now();
            QMetaObject::invokeMethod(
                &dlg, [pAnswered, nProbe] { *pAnswered = nProbe; }, Qt::QueuedConnection);
            while (pAnswered->load() < nProbe &&
                   std::chrono::steady_clock::now() - tPosted < PROBE_BOUND) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const long long nMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - tPosted)
                                      .count();
            nLongestAnswerMs = std::max(nLongestAnswerMs.load(), nMs);
            if (pAnswered->load() < nProbe) {
                ++nUnanswered;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        bProberDone = true;
    });
    nLastTick = clock.elapsed();
    timer.start(10);
    while (!bDone || !bProberDone) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    flood.join();
    prober.join();
    timer.stop();
    // What the kernel dropped is known once the flood has ended; everything
    // else is still read and counted, and the last status shown.
    std::map<unsigned, long> drops = UdpDrops();
    const auto fnCounted = [&] {
        return static_cast<long>(dlg.Engine().GetClientPackets()) >=
                   sent.nRequests - drops[nClientSide] &&
               static_cast<long>(dlg.Engine().GetServerPackets()) >=
                   sent.nAnswers - drops[nServerSide];
    };
    const auto fnStatusShown = [&] {
        return dlg.StatusLine().text().toStdString() ==
               FormatText("客户包: %d , 服务包: %d",
                          static_cast<int>(dlg.Engine().GetClientPackets()),
                          static_cast<int>(dlg.Engine().GetServerPackets()));
    };
    EXPECT_TRUE(QTest::qWaitFor(fnCounted, 10000));
    EXPECT_TRUE(QTest::qWaitFor(fnStatusShown, 10000));
    const long nSettled =
        aResident.empty()
            ? 0
            : *std::max_element(aResident.begin(), aResident.begin() + aResident.size() / 5 + 1);
    const long nPeak =
        aResident.empty() ? 0 : *std::max_element(aResident.begin(), aResident.end());
    std::printf(
        "window flood: %ld sent (%ld relayable requests, %ld relayable answers); counted "
        "%d, %d; kernel drops %ld, %ld; longest answer to a probe %lld ms, longest timer "
        "gap %lld ms; resident %ld kB a fifth in, %ld kB at the peak\n",
        sent.nSent, sent.nRequests, sent.nAnswers,
        static_cast<int>(dlg.Engine().GetClientPackets()),
        static_cast<int>(dlg.Engine().GetServerPackets()), drops[nClientSide], drops[nServerSide],
        nLongestAnswerMs.load(), static_cast<long long>(nLongestGap), nSettled, nPeak);

    ASSERT_EQ(sent.nSent, nCount);
    EXPECT_EQ(nUnanswered.load(), 0) << "probes the window left unanswered for 2 s";
    const long nRequestsCounted = static_cast<long>(dlg.Engine().GetClientPackets());
    const long nAnswersCounted = static_cast<long>(dlg.Engine().GetServerPackets());
    EXPECT_LE(nRequestsCounted, sent.nRequests);
    EXPECT_GE(nRequestsCounted, sent.nRequests - drops[nClientSide]);
    EXPECT_LE(nAnswersCounted, sent.nAnswers);
    EXPECT_GE(nAnswersCounted, sent.nAnswers - drops[nServerSide]);
    EXPECT_LT(nPeak - nSettled, 16 * 1024) << "memory grew under the flood";
    // Everything held has been shown: the status line and the log's bound.
    EXPECT_TRUE(fnStatusShown());
    EXPECT_LE(dlg.LogList().count(), LOG_LINE_LIMIT + 1);
}

TEST_F(RealEndpoints, ClosingClosesTheRealEndpoints) {
    CIniServerSettings settings(m_strIni.toStdString());
    CRelayDlgParts parts;
    parts.pSettings = &settings;
    CRelayDlg dlg(nullptr, parts);
    ASSERT_TRUE(dlg.InitDialog());
    dlg.show();
    QUdpSocket probe;
    EXPECT_FALSE(probe.bind(QHostAddress::AnyIPv4, SERVER_PORT, QAbstractSocket::DontShareAddress));
    dlg.close();
    for (uint16_t nPort : {SERVER_PORT, CLIENT_PORT}) {
        QUdpSocket free;
        EXPECT_TRUE(free.bind(QHostAddress::AnyIPv4, nPort, QAbstractSocket::DontShareAddress))
            << nPort;
    }
}

// Starts the window program (offscreen) with its marker in dir.
std::unique_ptr<QProcess> StartApp(const QString& strRuntimeDir) {
    auto pProcess = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), strRuntimeDir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    pProcess->setProcessEnvironment(env);
    pProcess->start(qEnvironmentVariable("LANVOY_APP"), {});
    pProcess->waitForStarted();
    return pProcess;
}

TEST_F(RealEndpoints, OneCopyAtATimeAlsoAfterAKill) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("LANVOY_APP"));
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString strMarker = runtime.filePath(QStringLiteral("CorvaleLanvoyForSiteServer.lock"));

    auto pFirst = StartApp(runtime.path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(strMarker); }, 5000));

    // A second copy ends at once, silently.
    auto pSecond = StartApp(runtime.path());
    EXPECT_TRUE(pSecond->waitForFinished(5000));
    EXPECT_EQ(pSecond->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(pSecond->readAllStandardOutput(), QByteArray());
    EXPECT_EQ(QDir(runtime.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 1);
    EXPECT_EQ(pFirst->state(), QProcess::Running);

    // Killed, the first copy leaves its marker file behind; the next start runs.
    ::kill(static_cast<pid_t>(pFirst->processId()), SIGKILL);
    pFirst->waitForFinished(5000);
    // The next start takes the marker over (QLockFile writes its holder's
    // process id first), runs, and refuses a further start in its turn.
    auto pThird = StartApp(runtime.path());
    const QByteArray strThirdPid = QByteArray::number(pThird->processId());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QFile marker(strMarker);
            return marker.open(QIODevice::ReadOnly) && marker.readLine().trimmed() == strThirdPid;
        },
        10000))
        << "the start after a kill did not take the marker";
    EXPECT_EQ(pThird->state(), QProcess::Running) << "the start after a kill ended";
    auto pFourth = StartApp(runtime.path());
    EXPECT_TRUE(pFourth->waitForFinished(5000));
    EXPECT_EQ(pThird->state(), QProcess::Running);
    pThird->terminate();
    if (!pThird->waitForFinished(5000)) {
        pThird->kill();
        pThird->waitForFinished(5000);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The window tests never need a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "ui/RelayDlg.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>

#include "console/ConsoleTexts.h"
#include "console/StatsRows.h"
#include "relay/Format.h"
#include "relay/RelayConstants.h"
#include "relay/RelayTexts.h"
#include "settings/IsValidIP.h"
#include "settings/ModulePath.h"
#include "settings/SettingsPath.h"
#include "ui/AboutDlg.h"
#include "ui/DialogGeometry.h"
#include "ui/NoticeBox.h"
#include "ui/ProgramIcon.h"

namespace {

// How often held log lines and status text are shown: about once a frame.
constexpr int FRAME_MS = 16;
// How long the text cursor blinks after the last input.
constexpr int CARET_BLINK_MS = 10000;
// A service's status is asked for at most this often while its log grows.
constexpr int SERVICE_STATUS_MS = 200;

// Converted by length, so a NUL byte inside the text does not cut it short.
QString FromUtf8(const std::string& str) {
    return QString::fromUtf8(str.data(), static_cast<qsizetype>(str.size()));
}

}  // namespace

CRelayCoreParts CRelayDlg::CoreParts(const CRelayDlgParts& parts) {
    CRelayCoreParts core(&m_output, &m_output, parts.pLayer ? parts.pLayer : &m_layer,
                         parts.pClient ? parts.pClient : &m_sockClient,
                         parts.pServer ? parts.pServer : &m_sockServer);
    // From the resolver's thread: the loop runs the core's part on its own.
    core.fnPostWake = [this] { m_loop.Post([this] { m_core.OnResolverWake(); }); };
    core.strSettingsPath = SettingsPathFor(GetIniPath(".ini"));
    core.pSettings = parts.pSettings;
    core.pClock = parts.pClock;
    core.fnArmTimer = [this](int nDelayMs) { m_timerEngine.start(nDelayMs); };
    return core;
}

CRelayDlg::CRelayDlg(QWidget* pParent, const CRelayDlgParts& parts)
    : QDialog(pParent), m_hIcon(ProgramIcon()), m_core(CoreParts(parts)) {
    BuildControls();
    m_timerEngine.setSingleShot(true);
    connect(&m_timerEngine, &QTimer::timeout, this, [this] { m_core.OnTimer(); });
    m_nCaretFlashMs = QApplication::cursorFlashTime();
    m_timerCaretRest.setSingleShot(true);
    m_timerCaretRest.setInterval(CARET_BLINK_MS);
    connect(&m_timerCaretRest, &QTimer::timeout, this, [] { QApplication::setCursorFlashTime(0); });
    m_timerCaretRest.start();
    m_editServerIP.installEventFilter(this);
    m_timerFrame.setSingleShot(true);
    m_timerFrame.setInterval(FRAME_MS);
    connect(&m_timerFrame, &QTimer::timeout, this, &CRelayDlg::ShowHeld);
    m_output.SetBatch(&m_core.Batch());
    m_core.Batch().SetCloseStep([this] {
        if (m_output.HasHeld() && !m_timerFrame.isActive()) {
            m_timerFrame.start();
        }
    });
}

CRelayDlg::~CRelayDlg() {
    if (m_nCaretFlashMs > 0) {
        QApplication::setCursorFlashTime(m_nCaretFlashMs);  // as it was found
    }
    // A dialog that never went through done() still owes m_console its OnDestroy; the flag
    // prevents a second call.
    if (!m_bDestroyed) {
        m_console.OnDestroy();
    }
}

void CRelayDlg::BuildControls() {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromUtf8(TEXT_MAIN_CAPTION));
    setFont(DialogFont());
    // Needs the font set above. With base units of 8 and 16, the 320 x 200 template becomes 640 x
    // 400 pixels.
    const CDialogBaseUnits units = DialogBaseUnits(font());
    setFixedSize(DialogUnitsToPixels(units, 0, 0, 320, 200).size());

    // Template order, which is also the tab order.
    m_editServerIP.setGeometry(DialogUnitsToPixels(units, 228, 3, 53, 12));
    m_editServerIP.setMaxLength(32767);  // no limit of its own; checked only on Apply
    m_buttonApply.setText(QString::fromUtf8(TEXT_APPLY_BUTTON));
    m_buttonApply.setGeometry(DialogUnitsToPixels(units, 282, 3, 34, 12));
    // A push button inside a QDialog is auto-default unless told otherwise, and the dialog would
    // click it on Enter itself. With this off, keyPressEvent alone decides what Enter does.
    m_buttonApply.setAutoDefault(false);
    m_buttonApply.setDefault(false);
    m_buttonApply.setFlat(true);
    m_listLog.setGeometry(DialogUnitsToPixels(units, 4, 17, 312, 178));
    // Lets the view measure one item for all, which keeps a long log cheap to lay out; it holds
    // only while every line has the same height.
    m_listLog.setUniformItemSizes(true);
    m_listLog.setSelectionMode(QAbstractItemView::SingleSelection);
    m_listLog.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_staticServerLabel.setText(QString::fromUtf8(TEXT_SERVER_LABEL));
    m_staticServerLabel.setGeometry(DialogUnitsToPixels(units, 184, 5, 42, 8));
    m_staticStatus.setText(QString::fromUtf8(TEXT_STATUS_INITIAL));
    m_staticStatus.setGeometry(DialogUnitsToPixels(units, 4, 5, 161, 8));
    for (QLabel* pLabel : {&m_staticServerLabel, &m_staticStatus}) {
        pLabel->setTextFormat(Qt::PlainText);
        pLabel->setFocusPolicy(Qt::NoFocus);
    }
    setTabOrder(&m_editServerIP, &m_buttonApply);
    setTabOrder(&m_buttonApply, &m_listLog);

    connect(&m_editServerIP, &QLineEdit::textChanged, this,
            [this] { m_console.OnChangeServerIP(); });
    connect(&m_buttonApply, &QPushButton::clicked, this, &CRelayDlg::OnApply);

    // The window menu, as the system would give it to a fixed-size window.
    AddMenuCommand(SC_MINIMIZE_CMD, QString::fromUtf8(TEXT_MENU_MINIMIZE));
    AddMenuCommand(SC_CLOSE_CMD, QString::fromUtf8(TEXT_MENU_CLOSE));
    auto* pMenuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    connect(pMenuKey, &QShortcut::activated, this,
            [this] { m_menuWindow.popup(mapToGlobal(QPoint(0, 0))); });
    auto* pHelpKey = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(pHelpKey, &QShortcut::activated, this, [this] { ShowAbout(); });
}

// The window menu's own commands and those added by AppendWindowMenuItem take the same way: the id
// goes to OnSysCommand and on to m_console.
void CRelayDlg::AddMenuCommand(unsigned nID, const QString& strText) {
    QAction* pAction = m_menuWindow.addAction(strText);
    pAction->setData(nID);
    connect(pAction, &QAction::triggered, this, [this, nID] { OnSysCommand(nID); });
}

bool CRelayDlg::InitDialog() {
    if (m_bInitialised) {
        return true;
    }
    m_bInitialised = true;
    bool bOpened = true;
    if (m_bServiceView) {
        InitServiceView();
    } else {
        bOpened = m_console.OnInitDialog();
    }
    // Centred in the screen's work area.
    if (QScreen* pScreen = screen()) {
        QRect rc = frameGeometry();
        rc.moveCenter(pScreen->availableGeometry().center());
        move(rc.topLeft());
    }
    if (bOpened) {
        m_editServerIP.setFocus();
    }
    return bOpened;
}

int CRelayDlg::DoModal() {
    InitDialog();
    return exec();
}

void CRelayDlg::OnSysCommand(unsigned nID) {
    m_console.OnSysCommand(nID);
}

void CRelayDlg::OnApply() {
    if (m_bServiceView) {
        ApplyToService();
    } else {
        m_console.OnApply();
    }
}

bool CRelayDlg::AttachService(const std::string& strPath, int nTimeoutMs) {
    if (m_bInitialised || m_bServiceView) {
        return false;
    }
    CControlAnswer answer;
    m_pService =
        CControlClient::Open(&m_loop, strPath, CONTROL_LOG_LINES_DEFAULT, nTimeoutMs, &answer);
    if (!m_pService) {
        return false;
    }
    m_bServiceView = true;
    m_serviceStatus = std::move(answer.status);
    m_strServicePath = strPath;
    setWindowTitle(QString::fromUtf8(TEXT_SERVICE_CAPTION));
    m_timerServiceStatus.setSingleShot(true);
    m_timerServiceStatus.setInterval(SERVICE_STATUS_MS);
    connect(&m_timerServiceStatus, &QTimer::timeout, this, &CRelayDlg::SendStatusRequest);
    m_timerServiceStats.setInterval(CStatsDlg::REFRESH_MS);
    connect(&m_timerServiceStats, &QTimer::timeout, this, [this] {
        if (m_pStatsDlg && m_pStatsDlg->isVisible()) {
            SendStatusRequest();
        } else {
            m_timerServiceStats.stop();
        }
    });
    return true;
}

void CRelayDlg::InitServiceView() {
    m_console.OnInitViewer(m_serviceStatus.strServerText);
    m_staticStatus.setText(FromUtf8(m_serviceStatus.strStatusText));
    AddServiceLine(FormatText(TEXT_SERVICE_ATTACHED, m_strServicePath.c_str()));
    for (const std::string& strLine : m_serviceStatus.vLog) {
        AddServiceLine(strLine);
    }
    m_pService->Start(
        [this](const std::string& strLine, uint64_t nSkipped) {
            if (nSkipped > 0) {
                AddServiceLine(
                    FormatText(TEXT_SERVICE_SKIPPED, static_cast<unsigned long long>(nSkipped)));
            }
            AddServiceLine(strLine);
            // Most lines come with a change of the counts.
            if (!m_timerServiceStatus.isActive()) {
                m_timerServiceStatus.start();
            }
        },
        [this] { OnServiceGone(); });
}

void CRelayDlg::AddServiceLine(const std::string& strLine) {
    // Bounded as the window's own log is: emptied once it holds more.
    if (m_listLog.count() > LOG_LINE_LIMIT) {
        m_listLog.clear();
    }
    m_listLog.addItem(FromUtf8(strLine));
    m_listLog.scrollToBottom();
}

void CRelayDlg::SendStatusRequest() {
    if (!m_pService || !m_pService->IsOpen()) {
        return;
    }
    if (m_bStatusAsked) {
        m_bStatusAgain = true;
        return;
    }
    m_bStatusAsked = m_pService->RequestStatus(
        0, [this](const CControlReplyReader& reply) { OnServiceStatus(reply); });
}

void CRelayDlg::OnServiceStatus(const CControlReplyReader& reply) {
    m_bStatusAsked = false;
    if (reply.IsOk()) {
        m_serviceStatus = reply.Status();
        m_staticStatus.setText(FromUtf8(m_serviceStatus.strStatusText));
        if (m_pStatsDlg && m_pStatsDlg->isVisible()) {
            m_pStatsDlg->Refresh();
        }
    }
    if (m_bStatusAgain) {
        m_bStatusAgain = false;
        if (!m_timerServiceStatus.isActive()) {
            m_timerServiceStatus.start();
        }
    }
}

void CRelayDlg::ApplyToService() {
    const std::string strText = GetServerFieldText();
    // Judged here first as the window's own Apply judges it (the service
    // judges alike), so that a mistyped address is refused at once.
    if (IsValidIP(strText.data(), static_cast<int>(strText.size())) == 0) {
        ShowInvalidAddress();
        SelectServerField();
        return;
    }
    if (!m_pService || !m_pService->IsOpen()) {
        AddServiceLine(TEXT_SERVICE_NOT_SENT);
        return;
    }
    if (m_pService->Role() != EControlRole::CHANGE) {
        ShowReadOnly(strText);
        return;
    }
    m_pService->SetServer(strText, [this, strText](const CControlReplyReader& reply) {
        // The service's log lines of the change come to the log as live
        // lines; the reply tells only whether it was taken. The boxes open
        // after this callback, out of the session's reading.
        if (reply.IsOk()) {
            m_console.DisableApply();
            return;
        }
        const std::string& strError = reply.Error();
        QTimer::singleShot(0, this, [this, strError, strText] {
            if (strError.rfind(CONTROL_ERROR_INVALID_ADDRESS, 0) == 0) {
                ShowInvalidAddress();
                SelectServerField();
            } else if (strError.rfind(CONTROL_ERROR_DENIED, 0) == 0) {
                ShowReadOnly(strText);
            } else {
                AddServiceLine(FormatText(TEXT_SERVICE_REFUSED, strError.c_str()));
            }
        });
    });
}

void CRelayDlg::ShowReadOnly(const std::string& strAddress) {
    ShowNoticeBox(this, QString::fromUtf8(TEXT_INVALID_IP_CAPTION),
                  QString::fromStdString(FormatText(TEXT_SERVICE_READ_ONLY, strAddress.c_str())));
}

void CRelayDlg::OnServiceGone() {
    m_timerServiceStatus.stop();
    m_timerServiceStats.stop();
    AddServiceLine(TEXT_SERVICE_GONE);
    m_staticStatus.setText(QString::fromUtf8(TEXT_SERVICE_GONE_STATUS));
}

// Accepting, rejecting and closing the visible dialog all end here, so OnDestroy runs before the
// window is hidden, and only the first time.
void CRelayDlg::done(int nResult) {
    if (!m_bDestroyed) {
        m_bDestroyed = true;
        m_console.OnDestroy();
    }
    QDialog::done(nResult);
}

bool CRelayDlg::eventFilter(QObject* pWatched, QEvent* pEvent) {
    switch (pEvent->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::FocusIn:
        case QEvent::InputMethod:
            // A flash time of 0 means the rest timer has stopped the blinking. If it was 0 from
            // the start, m_nCaretFlashMs is 0 too and the cursor is left alone.
            if (m_nCaretFlashMs > 0 && QApplication::cursorFlashTime() == 0) {
                QApplication::setCursorFlashTime(m_nCaretFlashMs);
            }
            // Each input starts the 10 seconds anew.
            m_timerCaretRest.start();
            break;
        default:
            break;
    }
    return QDialog::eventFilter(pWatched, pEvent);
}

void CRelayDlg::keyPressEvent(QKeyEvent* pEvent) {
    switch (pEvent->key()) {
        case Qt::Key_Escape:
            pEvent->accept();  // never the cancel command
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // The keypad's Enter carries KeypadModifier, which is masked out so that it counts as
            // plain Enter; Ctrl+Enter goes to the base class.
            if (pEvent->modifiers() & ~Qt::KeypadModifier) {
                break;
            }
            pEvent->accept();
            if (m_buttonApply.isEnabled()) {
                m_buttonApply.click();
            } else {
                QApplication::beep();
            }
            return;
        default:
            break;
    }
    QDialog::keyPressEvent(pEvent);
}

void CRelayDlg::contextMenuEvent(QContextMenuEvent* pEvent) {
    m_menuWindow.popup(pEvent->globalPos());
    pEvent->accept();
}

void CRelayDlg::AppendWindowMenuSeparator() {
    m_menuWindow.addSeparator();
}

void CRelayDlg::AppendWindowMenuItem(unsigned nID, const std::string& strText) {
    AddMenuCommand(nID, FromUtf8(strText));
}

void CRelayDlg::SetIcons() {
    setWindowIcon(m_hIcon);
}

void CRelayDlg::SetServerFieldText(const std::string& strText) {
    const QString strNew = FromUtf8(strText);
    // Qt emits textChanged only when the text differs, so the handler is called by hand for an
    // equal one.
    if (m_editServerIP.text() == strNew) {
        m_console.OnChangeServerIP();  // the edit control reports even an unchanged text
    }
    m_editServerIP.setText(strNew);
}

std::string CRelayDlg::GetServerFieldText() {
    return m_editServerIP.text().toStdString();
}

void CRelayDlg::EnableApply(bool bEnable) {
    m_buttonApply.setEnabled(bEnable);
}

void CRelayDlg::ShowInvalidAddress() {
    ShowNoticeBox(this, QString::fromUtf8(TEXT_INVALID_IP_CAPTION),
                  QString::fromUtf8(TEXT_INVALID_IP));
}

void CRelayDlg::SelectServerField() {
    m_editServerIP.selectAll();
    m_editServerIP.setFocus(Qt::OtherFocusReason);
}

void CRelayDlg::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CRelayDlg::ShowStats() {
    if (m_bServiceView) {
        if (!m_pStatsDlg) {
            m_pStatsDlg = std::make_unique<CStatsDlg>(
                this, [this] { return ComposeServiceStatsRows(m_serviceStatus); });
        }
        if (m_pService->IsOpen()) {
            SendStatusRequest();  // shown once it is answered, the latest until then
            m_timerServiceStats.start();
        }
    } else if (!m_pStatsDlg) {
        m_pStatsDlg = std::make_unique<CStatsDlg>(
            this, [this] { return m_core.GetStats(); }, &m_core.Clock());
    }
    m_pStatsDlg->show();
    m_pStatsDlg->raise();
    m_pStatsDlg->activateWindow();
}

void CRelayDlg::DefaultSysCommand(unsigned nID) {
    // The low four bits of a system command are not part of its id: 0xF063 is masked to 0xF060.
    switch (nID & 0xFFF0) {
        case SC_MINIMIZE_CMD:
            showMinimized();
            break;
        case SC_CLOSE_CMD:
            close();
            break;
        default:
            break;
    }
}

bool CRelayDlg::ClearLines() {
    m_listLog.clear();
    return true;
}

void CRelayDlg::ShowLine(const std::string& strLine) {
    m_listLog.addItem(FromUtf8(strLine));
}

void CRelayDlg::ShowHeld() {
    m_timerFrame.stop();
    m_output.ShowHeld();
}

void CRelayDlg::ShowHeldLines(const std::vector<std::string>& vLines, size_t nLines, int nPages) {
    QStringList aLines;
    aLines.reserve(static_cast<qsizetype>(nLines));
    for (size_t i = 0; i < nLines; ++i) {
        aLines.append(FromUtf8(vLines[i]));
    }
    m_listLog.addItems(aLines);  // one insertion for all of them
    m_nPendingPages += nPages;
    if (m_nPendingPages > 0) {
        ScrollPendingPages();
    }
}

void CRelayDlg::PageDown() {
    // The list lays its items out lazily; scroll once it has, after this
    // pass of the event loop, by as many pages as lines came in. Pages
    // asked for while lines are held scroll when they are shown.
    if (m_nPendingPages++ == 0) {
        QTimer::singleShot(0, this, &CRelayDlg::ScrollPendingPages);
    }
}

void CRelayDlg::ScrollPendingPages() {
    if (m_output.HasHeldLines() || m_nPendingPages == 0) {
        return;  // ShowHeldLines scrolls once they are in the list
    }
    const int nPages = m_nPendingPages;
    m_nPendingPages = 0;
    m_listLog.doItemsLayout();
    QScrollBar* pBar = m_listLog.verticalScrollBar();
    const long long nTarget =
        static_cast<long long>(pBar->value()) + static_cast<long long>(nPages) * pBar->pageStep();
    pBar->setValue(static_cast<int>(std::min<long long>(nTarget, pBar->maximum())));
}

void CRelayDlg::ShowStatus(const std::string& strText) {
    m_staticStatus.setText(FromUtf8(strText));
}

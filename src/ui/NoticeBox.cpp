/*
 * Loads Qt's Chinese texts into the application and opens message boxes with a fixed button text.
 */
#include "ui/NoticeBox.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTranslator>

#include "ui/AboutDlg.h"

bool InstallToolkitTranslations() {
    static QTranslator* s_pTranslator = nullptr;
    if (s_pTranslator != nullptr) {
        return true;
    }
    auto* pTranslator = new QTranslator(QCoreApplication::instance());
    if (!pTranslator->load(QStringLiteral("qtbase_zh_CN"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(pTranslator)) {
        // The static pointer is still null here, so a later call tries again.
        delete pTranslator;
        return false;
    }
    s_pTranslator = pTranslator;
    return true;
}

void ShowNoticeBox(QWidget* pParent, const QString& strCaption, const QString& strText) {
    QMessageBox box(QMessageBox::Information, strCaption, strText, QMessageBox::Ok, pParent);
    box.button(QMessageBox::Ok)->setText(QString::fromUtf8(TEXT_ABOUT_OK));
    // Runs a nested event loop: timers and other events are still handled while the box is open.
    box.exec();
}

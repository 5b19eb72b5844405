/*
 * Builds the About box in its constructor: the font comes first, the base units are measured from
 * it, and each control is placed from template units. The OK button's click ends the dialog
 * through accept().
 */
#include "ui/AboutDlg.h"

#include "ui/DialogGeometry.h"
#include "ui/ProgramIcon.h"

CAboutDlg::CAboutDlg(QWidget* pParent) : QDialog(pParent) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromUtf8(TEXT_ABOUT_CAPTION));
    setFont(DialogFont());
    // Must follow setFont, as all the rectangles below scale with this font: at a horizontal base
    // of 8, 235 units give 470 pixels.
    const CDialogBaseUnits units = DialogBaseUnits(font());
    setFixedSize(DialogUnitsToPixels(units, 0, 0, 235, 55).size());

    // An icon control takes the icon's own size at its template position.
    const QRect rcIcon = DialogUnitsToPixels(units, 11, 17, 20, 20);
    m_staticIcon.setPixmap(ProgramIcon().pixmap(32, 32));
    m_staticIcon.setGeometry(QRect(rcIcon.topLeft(), QSize(32, 32)));

    m_staticVersion.setText(QString::fromUtf8(TEXT_ABOUT_VERSION));
    m_staticVersion.setTextFormat(Qt::PlainText);
    m_staticVersion.setGeometry(DialogUnitsToPixels(units, 40, 10, 119, 8));

    m_buttonOk.setText(QString::fromUtf8(TEXT_ABOUT_OK));
    m_buttonOk.setGeometry(DialogUnitsToPixels(units, 178, 7, 50, 16));
    m_buttonOk.setDefault(true);
    m_buttonOk.setFocus();
    connect(&m_buttonOk, &QPushButton::clicked, this, &QDialog::accept);
}

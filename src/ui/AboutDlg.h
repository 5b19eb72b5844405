// CAboutDlg names the program and its version: the program's icon, the text
// "Lanvoy Version 1.0" and the default button "确定", laid out as the
// template IDD_ABOUTBOX (235 x 55 dialog units). It is modal over its
// parent and opens centred over it; OK, Enter, Escape and the close box all
// end it, and nothing is stored or logged.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr char TEXT_ABOUT_CAPTION[] = "关于 Lanvoy";
inline constexpr char TEXT_ABOUT_VERSION[] = "Lanvoy Version 1.0";
inline constexpr char TEXT_ABOUT_OK[] = "确定";

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* pParent = nullptr);

    QPushButton* OkButton() { return &m_buttonOk; }

private:
    QLabel m_staticIcon{this};
    QLabel m_staticVersion{this};
    QPushButton m_buttonOk{this};
};

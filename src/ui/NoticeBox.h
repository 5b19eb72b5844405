// The window program's message boxes speak one language: Qt's own texts
// (the standard buttons, the line edit's context menu) come from Qt's
// Chinese translations where those are installed, and the boxes this
// program opens name their button "确定" themselves, as the About box does,
// so that they read the same where the translations are missing.
#pragma once

#include <QMessageBox>
#include <QString>

// Loads Qt's own Chinese translations (qtbase_zh_CN.qm in Qt's translations
// directory) into the application, once; true when they are in place. The
// QApplication must exist.
bool InstallToolkitTranslations();

// A modal information box with the one button "确定"; returns when it is
// dismissed.
void ShowNoticeBox(QWidget* pParent, const QString& strCaption, const QString& strText);

// lanvoy: the relay with its window.
#include <QApplication>

#include "app/RelayApp.h"
#include "ui/ProgramIcon.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lanvoy"));
    QApplication::setApplicationVersion(QStringLiteral(LANVOY_VERSION));
    QApplication::setWindowIcon(ProgramIcon());
    CRelayApp theApp;
    theApp.InitInstance();
    return 0;
}

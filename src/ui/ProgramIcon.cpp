#include "ui/ProgramIcon.h"

// The pictures sit in a static library, whose resources are not registered
// by themselves. (Q_INIT_RESOURCE must stand outside any namespace.)
static void InitResources() {
    static const bool s_bDone = [] {
        Q_INIT_RESOURCE(lanvoy);
        return true;
    }();
    (void)s_bDone;
}

QIcon ProgramIcon() {
    InitResources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/lanvoy/lanvoy-32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/lanvoy/lanvoy-16.png"), QSize(16, 16));
    return icon;
}

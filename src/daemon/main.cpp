// lanvoyd: the relay without a window.
#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <string>

#include "daemon/Daemon.h"
#include "settings/ModulePath.h"

int main(int argc, char** argv) {
    std::string strConfig = GetModuleDir() + "lanvoy.ini";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
            strConfig = argv[++i];
        } else {
            std::fprintf(stderr, "lanvoyd: unknown option '%s'\n", argv[i]);
            return 2;
        }
    }
    QCoreApplication app(argc, argv);
    CDaemon daemon(strConfig);
    daemon.Start();
    return app.exec();
}

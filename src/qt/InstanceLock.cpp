#include "qt/InstanceLock.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

QString InstanceMarkerPath() {
    QString strDir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (strDir.isEmpty()) {
        strDir = QDir::tempPath();
    }
    return strDir + QLatin1Char('/') + QLatin1String(INSTANCE_MARKER_NAME) + QLatin1String(".lock");
}

EInstanceMarker AcquireInstanceMarker() {
    // Never released by the program: the marker lasts as long as the process.
    static QLockFile* s_pLock = nullptr;
    if (s_pLock != nullptr) {
        return EInstanceMarker::FIRST_COPY;
    }
    auto* pLock = new QLockFile(InstanceMarkerPath());
    pLock->setStaleLockTime(0);  // a lock whose holder is gone is stale at once
    if (pLock->tryLock(0)) {
        s_pLock = pLock;
        return EInstanceMarker::FIRST_COPY;
    }
    const QLockFile::LockError eError = pLock->error();
    delete pLock;
    return eError == QLockFile::LockFailedError ? EInstanceMarker::ANOTHER_RUNNING
                                                : EInstanceMarker::UNAVAILABLE;
}

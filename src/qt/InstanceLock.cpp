/*
 * Holds one lock file per user for the life of the process, and reads who holds it when another
 * process does. The lock and the headless note share a path built afresh from the environment on
 * each call, so both processes must resolve the same directory to find each other's files. A
 * directory is used only after its owner and mode are checked, and an empty path passes up through
 * the callers as "no marker".
 */
#include "qt/InstanceLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

std::string AbsoluteEnv(const char* pszName) {
    const char* pszValue = std::getenv(pszName);
    // A relative value counts as unset, since it would name a different place for each working
    // directory.
    return pszValue != nullptr && pszValue[0] == '/' ? std::string(pszValue) : std::string();
}

QString HeadlessNotePath() {
    const QString strMarker = InstanceMarkerPath();
    return strMarker.isEmpty() ? QString() : strMarker + QLatin1String(".headless");
}

// The process id in the note, or 0.
qint64 ReadHeadlessNote() {
    QFile note(HeadlessNotePath());
    if (!note.open(QIODevice::ReadOnly)) {
        return 0;
    }
    bool bOk = false;
    // Trimming drops the newline that the writer adds: "4711\n" gives 4711. Text that is not a
    // number gives 0, like a missing note.
    const qint64 nPid = note.read(32).trimmed().toLongLong(&bOk);
    return bOk ? nPid : 0;
}

}  // namespace

bool MarkInstanceHeadless() {
    const QString strPath = HeadlessNotePath();
    if (strPath.isEmpty()) {
        return false;
    }
    // The directory is this user's alone, so a plain rewrite is safe.
    QFile note(strPath);
    return note.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           note.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n') > 0;
}

bool IsPrivateDirectory(const std::string& strDir) {
    if (strDir.empty()) {
        return false;
    }
    // O_NOFOLLOW and fstat: the directory checked is the one opened, never
    // what a link there points to.
    const int fd = open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    // A mode of 0750 leaves 050 under the group and others mask, so it is refused; 0700 leaves 0.
    const bool bPrivate = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
                          (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
    close(fd);
    return bPrivate;
}

std::string ChooseInstanceMarkerDir(const std::string& strRuntimeDir,
                                    const std::string& strRunUserDir,
                                    const std::string& strOwnTmpDir) {
    for (const std::string* pDir : {&strRuntimeDir, &strRunUserDir}) {
        if (IsPrivateDirectory(*pDir)) {
            return *pDir;
        }
    }
    if (strOwnTmpDir.empty()) {
        return std::string();
    }
    // Whoever made it first, it is only used if it is ours alone.
    if (mkdir(strOwnTmpDir.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::string();
    }
    return IsPrivateDirectory(strOwnTmpDir) ? strOwnTmpDir : std::string();
}

std::string InstanceMarkerDir() {
    const std::string strUid = std::to_string(geteuid());
    std::string strTmp = AbsoluteEnv("TMPDIR");
    // "/var/tmp//" becomes "/var/tmp". The size check keeps a lone "/" from being emptied; the
    // next test turns it into /tmp.
    while (strTmp.size() > 1 && strTmp.back() == '/') {
        strTmp.pop_back();
    }
    if (strTmp.empty() || strTmp == "/") {
        strTmp = "/tmp";
    }
    return ChooseInstanceMarkerDir(AbsoluteEnv("XDG_RUNTIME_DIR"), "/run/user/" + strUid,
                                   strTmp + "/lanvoy-" + strUid);
}

QString InstanceMarkerPath() {
    const std::string strDir = InstanceMarkerDir();
    if (strDir.empty()) {
        return QString();
    }
    return QString::fromLocal8Bit(strDir.c_str()) + QLatin1Char('/') +
           QLatin1String(INSTANCE_MARKER_NAME) + QLatin1String(".lock");
}

EInstanceMarker AcquireInstanceMarker(CInstanceHolder* pHolder) {
    // Never released by the program: the marker lasts as long as the process.
    static QLockFile* s_pLock = nullptr;
    // A repeated call answers from the lock already held instead of trying a second QLockFile on
    // the same path.
    if (s_pLock != nullptr) {
        return EInstanceMarker::FIRST_COPY;
    }
    const QString strPath = InstanceMarkerPath();
    if (strPath.isEmpty()) {
        return EInstanceMarker::UNAVAILABLE;
    }
    auto* pLock = new QLockFile(strPath);
    pLock->setStaleLockTime(0);  // a lock whose holder is gone is stale at once
    if (pLock->tryLock(0)) {
        s_pLock = pLock;
        return EInstanceMarker::FIRST_COPY;
    }
    // Taken before pLock is deleted, because the result below depends on it: only LockFailedError
    // means another holder, and other errors mean no marker.
    const QLockFile::LockError eError = pLock->error();
    if (eError == QLockFile::LockFailedError && pHolder != nullptr) {
        QString strHost, strApp;
        if (pLock->getLockInfo(&pHolder->nPid, &strHost, &strApp)) {
            // The test for a positive id matters because a missing note also reads as 0, which
            // would otherwise match an unknown holder. A note of 4711 with a holder of 5200 is
            // stale and leaves this false.
            pHolder->bHeadless = pHolder->nPid > 0 && ReadHeadlessNote() == pHolder->nPid;
        }
    }
    delete pLock;
    return eError == QLockFile::LockFailedError ? EInstanceMarker::ANOTHER_RUNNING
                                                : EInstanceMarker::UNAVAILABLE;
}

#include "linux/InstanceMarker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

std::string AbsoluteEnv(const char* pszName) {
    const char* pszValue = std::getenv(pszName);
    return pszValue != nullptr && pszValue[0] == '/' ? std::string(pszValue) : std::string();
}

std::string HeadlessNotePath() {
    const std::string strMarker = InstanceMarkerPath();
    return strMarker.empty() ? std::string() : strMarker + ".headless";
}

// Up to nMax bytes of the file at fd from its start.
std::string ReadSome(int fd, size_t nMax) {
    std::string str(nMax, '\0');
    size_t nGot = 0;
    while (nGot < nMax) {
        const ssize_t n = pread(fd, &str[nGot], nMax - nGot, static_cast<off_t>(nGot));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        nGot += static_cast<size_t>(n);
    }
    str.resize(nGot);
    return str;
}

// The decimal number that the text starts with, after blanks; 0 for none.
int64_t LeadingNumber(const std::string& str) {
    size_t i = str.find_first_not_of(" \t");
    int64_t n = 0;
    bool bAny = false;
    for (; i < str.size() && str[i] >= '0' && str[i] <= '9'; ++i) {
        if (n > (INT64_MAX - 9) / 10) {
            return 0;
        }
        n = n * 10 + (str[i] - '0');
        bAny = true;
    }
    return bAny ? n : 0;
}

// The process id in the note, or 0.
int64_t ReadHeadlessNote() {
    const std::string strPath = HeadlessNotePath();
    const int fd = strPath.empty() ? -1 : open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    const std::string str = ReadSome(fd, 32);
    close(fd);
    return LeadingNumber(str);
}

// The first line of a small file, without its newline; empty when unreadable.
std::string FirstLineOf(const char* pszPath) {
    const int fd = open(pszPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::string();
    }
    std::string str = ReadSome(fd, 256);
    close(fd);
    return str.substr(0, str.find('\n'));
}

// What the holder writes: pid, executable name, host name, machine id, boot
// id, a line each.
std::string MarkerContents() {
    std::string strExe;
    char aExe[PATH_MAX];
    const ssize_t nExe = readlink("/proc/self/exe", aExe, sizeof aExe - 1);
    if (nExe > 0) {
        strExe.assign(aExe, static_cast<size_t>(nExe));
        strExe = strExe.substr(strExe.rfind('/') + 1);
    }
    char aHost[256] = {};
    if (gethostname(aHost, sizeof aHost - 1) != 0) {
        aHost[0] = '\0';
    }
    std::string strMachine = FirstLineOf("/etc/machine-id");
    if (strMachine.empty()) {
        strMachine = FirstLineOf("/var/lib/dbus/machine-id");
    }
    return std::to_string(getpid()) + "\n" + strExe + "\n" + aHost + "\n" + strMachine + "\n" +
           FirstLineOf("/proc/sys/kernel/random/boot_id") + "\n";
}

bool WriteAll(int fd, const std::string& str) {
    size_t nDone = 0;
    while (nDone < str.size()) {
        const ssize_t n = write(fd, str.data() + nDone, str.size() - nDone);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        nDone += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool MarkInstanceHeadless() {
    const std::string strPath = HeadlessNotePath();
    if (strPath.empty()) {
        return false;
    }
    // The directory is this user's alone, so a plain rewrite is safe.
    const int fd =
        open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool bOk = WriteAll(fd, std::to_string(getpid()) + "\n");
    close(fd);
    return bOk;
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
    while (strTmp.size() > 1 && strTmp.back() == '/') {
        strTmp.pop_back();
    }
    if (strTmp.empty() || strTmp == "/") {
        strTmp = "/tmp";
    }
    return ChooseInstanceMarkerDir(AbsoluteEnv("XDG_RUNTIME_DIR"), "/run/user/" + strUid,
                                   strTmp + "/lanvoy-" + strUid);
}

std::string InstanceMarkerPath() {
    const std::string strDir = InstanceMarkerDir();
    if (strDir.empty()) {
        return std::string();
    }
    return strDir + "/" + INSTANCE_MARKER_NAME + ".lock";
}

EInstanceMarker AcquireInstanceMarker(CInstanceHolder* pHolder) {
    // Never released by the program: the marker lasts as long as the process.
    static int s_fdHeld = -1;
    if (s_fdHeld >= 0) {
        return EInstanceMarker::FIRST_COPY;
    }
    const std::string strPath = InstanceMarkerPath();
    if (strPath.empty()) {
        return EInstanceMarker::UNAVAILABLE;
    }
    // A few rounds at most: each one that finds a file left by a holder that
    // is gone removes it; a new holder that comes in between wins.
    for (int nRound = 0; nRound < 4; ++nRound) {
        const int fd =
            open(strPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            // The lock first, so that nobody takes the file for one left
            // behind while its lines are being written.
            if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !WriteAll(fd, MarkerContents())) {
                unlink(strPath.c_str());
                close(fd);
                return EInstanceMarker::UNAVAILABLE;
            }
            s_fdHeld = fd;
            return EInstanceMarker::FIRST_COPY;
        }
        if (errno != EEXIST) {
            return EInstanceMarker::UNAVAILABLE;
        }
        const int fdOld = open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fdOld < 0) {
            if (errno == ENOENT) {
                continue;  // its holder just removed it
            }
            return EInstanceMarker::UNAVAILABLE;  // a link, or unreadable
        }
        if (flock(fdOld, LOCK_EX | LOCK_NB) != 0) {
            const bool bHeld = errno == EWOULDBLOCK;
            if (bHeld && pHolder != nullptr) {
                pHolder->nPid = LeadingNumber(ReadSome(fdOld, 64));
                pHolder->bHeadless = pHolder->nPid > 0 && ReadHeadlessNote() == pHolder->nPid;
            }
            close(fdOld);
            return bHeld ? EInstanceMarker::ANOTHER_RUNNING : EInstanceMarker::UNAVAILABLE;
        }
        // Left behind. Removed only while the name still means the file
        // whose lock was had: a new holder's file is never taken away.
        struct stat stOld;
        struct stat stNow;
        if (fstat(fdOld, &stOld) == 0 && lstat(strPath.c_str(), &stNow) == 0 &&
            stOld.st_dev == stNow.st_dev && stOld.st_ino == stNow.st_ino) {
            unlink(strPath.c_str());
        }
        close(fdOld);
    }
    return EInstanceMarker::UNAVAILABLE;
}

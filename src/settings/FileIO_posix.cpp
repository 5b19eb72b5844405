#include "settings/FileIO.h"

#include "settings/PathText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

class CFd {
public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

bool IsTrustedOwner(uid_t nUid) {
    return nUid == geteuid() || nUid == 0;
}

// Follows symbolic links to the path that is finally written, also when the
// last link's target does not exist yet. The path is taken apart name by
// name, so that a link among its folders is met as well as one at its end;
// each is checked before it is followed. The folder that holds a link is the
// part resolved so far, which holds no link itself.
uint32_t ResolveLinks(const std::string& strPath, std::string* pTarget) {
    std::string strDone = !strPath.empty() && strPath.front() == '/' ? "/" : "";
    std::string strRest = strPath;
    int nHops = 0;
    while (!strRest.empty()) {
        const size_t nSlash = strRest.find('/');
        const std::string strName = strRest.substr(0, nSlash);
        strRest = nSlash == std::string::npos ? std::string() : strRest.substr(nSlash + 1);
        if (strName.empty() || strName == ".") {
            continue;
        }
        const std::string strCur = strDone + strName;
        struct stat st;
        if (lstat(strCur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            strDone = strRest.empty() ? strCur : strCur + "/";
            continue;
        }
        if (++nHops > 40) {
            return ELOOP;
        }
        if (!IsTrustedOwner(st.st_uid) || !IsTrustedFolder(strDone)) {
            return FILE_ERROR_UNTRUSTED_LINK;
        }
        char aBuf[4096];
        const ssize_t n = readlink(strCur.c_str(), aBuf, sizeof aBuf);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof aBuf) {
            return n < 0 ? static_cast<uint32_t>(errno) : ENAMETOOLONG;
        }
        const std::string strLink(aBuf, static_cast<size_t>(n));
        strRest = strRest.empty() ? strLink : strLink + "/" + strRest;
        if (strLink.front() == '/') {
            strDone = "/";
        }
    }
    *pTarget = strDone;
    return 0;
}

bool IsOwnGroup(gid_t nGid) {
    if (nGid == getegid()) {
        return true;
    }
    gid_t aGroups[256];
    const int nGroups = getgroups(256, aGroups);
    for (int i = 0; i < nGroups; ++i) {
        if (aGroups[i] == nGid) {
            return true;
        }
    }
    return false;
}

// Whether a file we made, owned by nNewUid:nNewGid, should be given to
// nOldUid:nOldGid: only where that changes something and this process may
// do it (root; or, for the group alone, a member of the old group).
bool MayChangeOwner(uid_t nOldUid, gid_t nOldGid, uid_t nNewUid, gid_t nNewGid) {
    if (nOldUid == nNewUid && nOldGid == nNewGid) {
        return false;
    }
    if (geteuid() == 0) {
        return true;
    }
    return nOldUid == nNewUid && IsOwnGroup(nOldGid);
}

uint32_t WriteAll(int fd, const std::string& strData) {
    size_t nDone = 0;
    while (nDone < strData.size()) {
        const ssize_t n = write(fd, strData.data() + nDone, strData.size() - nDone);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return static_cast<uint32_t>(errno);
        }
        nDone += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

uint32_t ReadWholeFile(const std::string& strPath, size_t nMaxBytes, std::string* pData) {
    pData->clear();
    // O_NONBLOCK: a pipe at the path must not hang the reader.
    CFd fd(open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) {
        return static_cast<uint32_t>(errno);
    }
    struct stat st;
    if (fstat(fd.Get(), &st) != 0) {
        return static_cast<uint32_t>(errno);
    }
    if (S_ISDIR(st.st_mode)) {
        return EISDIR;
    }
    if (!S_ISREG(st.st_mode)) {
        return EINVAL;
    }
    if (static_cast<uint64_t>(st.st_size) > nMaxBytes) {
        return EFBIG;
    }
    std::string strData(static_cast<size_t>(st.st_size), '\0');
    size_t nDone = 0;
    while (true) {
        if (nDone == strData.size()) {
            if (strData.size() >= nMaxBytes) {
                break;
            }
            strData.resize(std::min(nMaxBytes, strData.size() + 4096));  // the file grew
        }
        const ssize_t n = read(fd.Get(), strData.data() + nDone, strData.size() - nDone);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return static_cast<uint32_t>(errno);
        }
        if (n == 0) {
            break;
        }
        nDone += static_cast<size_t>(n);
    }
    strData.resize(nDone);
    *pData = std::move(strData);
    return 0;
}

bool IsNoSuchFile(uint32_t nError) {
    return nError == ENOENT;
}

uint32_t ReplaceFileContents(const std::string& strPath, const std::string& strData) {
    std::string strTarget;
    if (const uint32_t nErr = ResolveLinks(strPath, &strTarget)) {
        return nErr;
    }
    struct stat stOld;
    const bool bExists = stat(strTarget.c_str(), &stOld) == 0;
    if (bExists && !S_ISREG(stOld.st_mode)) {
        return S_ISDIR(stOld.st_mode) ? EISDIR : EINVAL;
    }

    static std::atomic<unsigned> s_nCounter{0};
    // The temporary file's name is appended to the directory as it stands
    // ("" for the current directory).
    const std::string strDir = DirOf(strTarget, PlatformPathRules());
    const std::string strBase(FileNameOf(strTarget, PlatformPathRules()));
    std::string strTemp;
    int fdTemp = -1;
    for (int nTry = 0; nTry < 100 && fdTemp < 0; ++nTry) {
        strTemp = strDir + "." + strBase + ".tmp-" + std::to_string(getpid()) + "-" +
                  std::to_string(s_nCounter++);
        // A new file gets the usual 0666 less the umask; an old one's mode is copied below.
        fdTemp = open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fdTemp < 0 && errno != EEXIST) {
            return static_cast<uint32_t>(errno);
        }
    }
    if (fdTemp < 0) {
        return EEXIST;
    }
    CFd fd(fdTemp);
    auto fnFail = [&](uint32_t nErr) {
        close(fd.Release());
        unlink(strTemp.c_str());
        return nErr;
    };
    if (bExists) {
        if (fchmod(fd.Get(), stOld.st_mode & 07777) != 0) {
            return fnFail(static_cast<uint32_t>(errno));
        }
        // The owner is only changed where it differs and the change is ours
        // to make: a service's system call filter may refuse (or kill for)
        // fchown, and an ordinary user owns the file already. A refused
        // change leaves the file to its writer, which is no reason to lose
        // the new contents.
        struct stat stNew;
        if (fstat(fd.Get(), &stNew) == 0 &&
            MayChangeOwner(stOld.st_uid, stOld.st_gid, stNew.st_uid, stNew.st_gid) &&
            fchown(fd.Get(), stOld.st_uid, stOld.st_gid) != 0) {
            errno = 0;
        }
    }
    if (const uint32_t nErr = WriteAll(fd.Get(), strData)) {
        return fnFail(nErr);
    }
    if (fsync(fd.Get()) != 0) {
        return fnFail(static_cast<uint32_t>(errno));
    }
    if (close(fd.Release()) != 0) {
        const uint32_t nErr = static_cast<uint32_t>(errno);
        unlink(strTemp.c_str());
        return nErr;
    }
    if (rename(strTemp.c_str(), strTarget.c_str()) != 0) {
        const uint32_t nErr = static_cast<uint32_t>(errno);
        unlink(strTemp.c_str());
        return nErr;
    }
    // Make the rename itself durable; a failure here changes nothing visible.
    CFd fdDir(open(strDir.empty() ? "." : strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fdDir.Get() >= 0) {
        fsync(fdDir.Get());
    }
    return 0;
}

bool IsTrustedFolder(const std::string& strDir) {
    struct stat st;
    return stat(strDir.empty() ? "." : strDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           IsTrustedOwner(st.st_uid) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

uint32_t CheckLinksOnPath(const std::string& strPath) {
    std::string strTarget;
    return ResolveLinks(strPath, &strTarget);
}

uint32_t InvalidArgumentError() {
    return EINVAL;
}

std::string SystemErrorText(uint32_t nError) {
    if (nError == FILE_ERROR_UNTRUSTED_LINK) {
        return TEXT_UNTRUSTED_LINK;
    }
    char aBuf[256];
    // The GNU strerror_r returns its text, which may or may not be aBuf.
    const char* psz = strerror_r(static_cast<int>(nError), aBuf, sizeof aBuf);
    return psz != nullptr ? std::string(psz) : std::string();
}

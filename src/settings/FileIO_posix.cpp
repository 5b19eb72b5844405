#include "settings/FileIO.h"

#include "settings/OpenFolder_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

bool IsTrustedOwner(uid_t nUid) {
    return nUid == geteuid() || nUid == 0;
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

// The rest of ReadWholeFile, for a file already open and looked at.
uint32_t ReadOpenFile(int fd, const struct stat& st, size_t nMaxBytes, std::string* pData) {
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
        const ssize_t n = read(fd, strData.data() + nDone, strData.size() - nDone);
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
    return ReadOpenFile(fd.Get(), st, nMaxBytes, pData);
}

bool IsNoSuchFile(uint32_t nError) {
    return nError == ENOENT;
}

namespace {

// The old file's state, as seen through the descriptor it was read by (or
// by its name in the open folder, where it is not read).
struct COldFile {
    bool bExists = false;
    struct stat st {};
};

// Reads nothing, but learns what is at strName in the open folder.
uint32_t LookAtOld(int fdFolder, const std::string& strName, COldFile* pOld) {
    if (fstatat(fdFolder, strName.c_str(), &pOld->st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : static_cast<uint32_t>(errno);
    }
    pOld->bExists = true;
    return 0;
}

// Reads the old file from the open folder; a missing one reads as empty.
uint32_t ReadOld(int fdFolder, const std::string& strName, size_t nMaxBytes, COldFile* pOld,
                 std::string* pData) {
    pData->clear();
    CFd fd(openat(fdFolder, strName.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno == ENOENT) {
            return 0;
        }
        // A link where the walk found none: put there since, by someone
        // who may write the folder.
        return errno == ELOOP ? FILE_ERROR_UNTRUSTED_LINK : static_cast<uint32_t>(errno);
    }
    if (fstat(fd.Get(), &pOld->st) != 0) {
        return static_cast<uint32_t>(errno);
    }
    pOld->bExists = true;
    return ReadOpenFile(fd.Get(), pOld->st, nMaxBytes, pData);
}

// Writes strData under a new temporary name in the open folder and renames
// it over strName. The owner and mode come from pOld, which describes the
// very file whose contents were read, never a name looked up again.
uint32_t ReplaceInFolder(int fdFolder, const std::string& strName, const COldFile& old,
                         const std::string& strData) {
    if (old.bExists && !S_ISREG(old.st.st_mode)) {
        if (S_ISLNK(old.st.st_mode)) {
            return FILE_ERROR_UNTRUSTED_LINK;
        }
        return S_ISDIR(old.st.st_mode) ? EISDIR : EINVAL;
    }
    static std::atomic<unsigned> s_nCounter{0};
    std::string strTemp;
    int fdTemp = -1;
    for (int nTry = 0; nTry < 100 && fdTemp < 0; ++nTry) {
        strTemp =
            "." + strName + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(s_nCounter++);
        // A new file gets the usual 0666 less the umask; an old one's mode is copied below.
        fdTemp = openat(fdFolder, strTemp.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fdTemp < 0 && errno != EEXIST) {
            return static_cast<uint32_t>(errno);
        }
    }
    if (fdTemp < 0) {
        return EEXIST;
    }
    CFd fd(fdTemp);
    // From here on every failure removes the temporary file, by its name in
    // the same open folder.
    auto fnFail = [&](uint32_t nErr) {
        fd.Reset(-1);
        unlinkat(fdFolder, strTemp.c_str(), 0);
        return nErr;
    };
    if (old.bExists) {
        // The permission bits only: a settings file has no use for set-id
        // bits, and copying them would let a user who put a link to a set-id
        // program here (where hard links to others' files are allowed) have
        // root make a set-id file of the new contents.
        if (fchmod(fd.Get(), old.st.st_mode & 0777) != 0) {
            return fnFail(static_cast<uint32_t>(errno));
        }
        // The owner is only changed where it differs and the change is ours
        // to make: a service's system call filter may refuse (or kill for)
        // fchown, and an ordinary user owns the file already. A refused
        // change leaves the file to its writer, which is no reason to lose
        // the new contents.
        struct stat stNew;
        if (fstat(fd.Get(), &stNew) == 0 &&
            MayChangeOwner(old.st.st_uid, old.st.st_gid, stNew.st_uid, stNew.st_gid) &&
            fchown(fd.Get(), old.st.st_uid, old.st.st_gid) != 0) {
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
        return fnFail(static_cast<uint32_t>(errno));
    }
    if (renameat(fdFolder, strTemp.c_str(), fdFolder, strName.c_str()) != 0) {
        return fnFail(static_cast<uint32_t>(errno));
    }
    // Make the rename itself durable; a failure here changes nothing
    // visible. The walk's descriptor cannot be synced (O_PATH).
    CFd fdSync(openat(fdFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fdSync.Get() >= 0) {
        fsync(fdSync.Get());
    }
    return 0;
}

}  // namespace

uint32_t ReplaceFileContents(const std::string& strPath, const std::string& strData) {
    CFd folder;
    std::string strName;
    if (const uint32_t nErr = OpenFolderOf(strPath, &folder, &strName)) {
        return nErr;
    }
    COldFile old;
    if (const uint32_t nErr = LookAtOld(folder.Get(), strName, &old)) {
        return nErr;
    }
    return ReplaceInFolder(folder.Get(), strName, old, strData);
}

uint32_t EditFileContents(const std::string& strPath, size_t nMaxBytes,
                          const std::function<std::string(const std::string&)>& fnEdit) {
    CFd folder;
    std::string strName;
    if (const uint32_t nErr = OpenFolderOf(strPath, &folder, &strName)) {
        return nErr;
    }
    COldFile old;
    std::string strOld;
    if (const uint32_t nErr = ReadOld(folder.Get(), strName, nMaxBytes, &old, &strOld)) {
        return nErr;
    }
    return ReplaceInFolder(folder.Get(), strName, old, fnEdit(strOld));
}

bool IsTrustedFolder(const std::string& strDir) {
    struct stat st;
    return stat(strDir.empty() ? "." : strDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           IsTrustedOwner(st.st_uid) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

uint32_t CheckLinksOnPath(const std::string& strPath) {
    CFd folder;
    std::string strName;
    const uint32_t nErr = OpenFolderOf(strPath, &folder, &strName);
    // A folder that is missing, not a folder or not searchable holds no
    // link; the writer meets that reason itself.
    return nErr == FILE_ERROR_UNTRUSTED_LINK || nErr == ELOOP || nErr == ENAMETOOLONG ? nErr : 0;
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

#include "settings/OpenFolder_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "settings/FileIO.h"

namespace {

// Folders are only walked through, never read: O_PATH needs no read right
// on them, as a walk by name needs none.
#ifdef O_PATH
constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

constexpr int MAX_LINKS = 40;

bool IsTrustedOwner(uid_t nUid) {
    return nUid == geteuid() || nUid == 0;
}

// The next name of *pRest, taken off it; *pLast tells whether nothing but
// separators follows it.
std::string TakeName(std::string* pRest, bool* pLast) {
    const size_t nSlash = pRest->find('/');
    std::string strName = pRest->substr(0, nSlash);
    *pRest = nSlash == std::string::npos ? std::string() : pRest->substr(nSlash + 1);
    *pLast = pRest->find_first_not_of('/') == std::string::npos;
    return strName;
}

// The link strName in the open folder fdFolder, if it passes the test; its
// text in *pText. A name that is no link at all gives EINVAL.
uint32_t ReadTrustedLink(int fdFolder, const std::string& strName, const struct stat& stLink,
                         std::string* pText) {
    if (!IsTrustedOwner(stLink.st_uid) || !IsTrustedFolderFd(fdFolder)) {
        return FILE_ERROR_UNTRUSTED_LINK;
    }
    char aBuf[4096];
    const ssize_t n = readlinkat(fdFolder, strName.c_str(), aBuf, sizeof aBuf);
    if (n < 0) {
        return static_cast<uint32_t>(errno);
    }
    if (n == 0 || static_cast<size_t>(n) >= sizeof aBuf) {
        return ENAMETOOLONG;
    }
    pText->assign(aBuf, static_cast<size_t>(n));
    return 0;
}

}  // namespace

void CFd::Reset(int fd) {
    if (m_fd >= 0) {
        close(m_fd);
    }
    m_fd = fd;
}

bool IsTrustedFolderFd(int fdFolder) {
    struct stat st;
    return fstat(fdFolder, &st) == 0 && S_ISDIR(st.st_mode) && IsTrustedOwner(st.st_uid) &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

uint32_t OpenFolderOf(const std::string& strPath, CFd* pFolder, std::string* pName) {
    if (strPath.empty()) {
        return ENOENT;
    }
    if (strPath.back() == '/') {
        return EISDIR;
    }
    CFd folder(open(strPath.front() == '/' ? "/" : ".", FOLDER_FLAGS));
    if (folder.Get() < 0) {
        return static_cast<uint32_t>(errno);
    }
    std::string strRest = strPath;
    int nLinks = 0;
    while (true) {
        bool bLast = false;
        const std::string strName = TakeName(&strRest, &bLast);
        if (strName.empty() || strName == ".") {
            if (bLast) {
                return EISDIR;
            }
            continue;
        }
        struct stat st;
        const bool bStat = fstatat(folder.Get(), strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (bStat && S_ISLNK(st.st_mode)) {
            if (++nLinks > MAX_LINKS) {
                return ELOOP;
            }
            std::string strLink;
            if (const uint32_t nError = ReadTrustedLink(folder.Get(), strName, st, &strLink)) {
                return nError;
            }
            // The link's text takes its place; an absolute one starts again
            // at the root, a relative one in the folder that holds it.
            strRest = bLast ? strLink : strLink + "/" + strRest;
            if (strLink.front() == '/') {
                folder.Reset(open("/", FOLDER_FLAGS));
                if (folder.Get() < 0) {
                    return static_cast<uint32_t>(errno);
                }
            }
            continue;
        }
        if (bLast) {
            if (strName == "..") {
                return EISDIR;
            }
            *pName = strName;
            pFolder->Reset(folder.Release());
            return 0;
        }
        const int fdNext = openat(folder.Get(), strName.c_str(), FOLDER_FLAGS);
        if (fdNext < 0) {
            // A link put there since the look above fails the open (ENOTDIR
            // with O_PATH, ELOOP without): someone who may write this folder
            // swapped it in.
            const uint32_t nError = static_cast<uint32_t>(errno);
            const bool bLinkNow =
                fstatat(folder.Get(), strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode);
            return bLinkNow || nError == ELOOP ? FILE_ERROR_UNTRUSTED_LINK : nError;
        }
        CFd next(fdNext);
        struct stat stNext;
        if (fstat(next.Get(), &stNext) != 0) {
            return static_cast<uint32_t>(errno);
        }
        if (!S_ISDIR(stNext.st_mode)) {
            return ENOTDIR;
        }
        folder.Reset(next.Release());
    }
}

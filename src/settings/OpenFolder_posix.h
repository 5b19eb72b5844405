// The folder of a settings path, opened once, so that everything the writer
// does afterwards (read the old file, make the temporary file, rename it)
// names a file relative to that folder and never walks the path again. A
// path walked again by name can be turned elsewhere between two calls by
// anyone who may rename entries in one of its folders (renameat2 with
// RENAME_EXCHANGE swaps a folder and a link at once); an open folder cannot.
//
// The walk opens one name at a time relative to the folder before it, with
// O_NOFOLLOW, so that a link is always met as a link. A link is followed
// only after the test that CheckLinksOnPath makes (FileIO.h): it must be
// owned by this process's user or root and sit in a folder that nobody else
// can write, a test made on the folder as it is open, not by its name. Only
// POSIX builds use this header.
#pragma once

#include <cstdint>
#include <string>

// An open descriptor, closed with its owner.
class CFd {
public:
    CFd() = default;
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() { Reset(-1); }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    // Takes fd in place of the one held, which is closed.
    void Reset(int fd);
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd = -1;
};

// Opens the folder that holds the file at strPath and gives the file's name
// in it (*pName: never a link there at the time of the walk, and never "",
// "." or ".."). Links in the folders of the path and at its end are followed
// where they pass the test above. 0, FILE_ERROR_UNTRUSTED_LINK, EISDIR for a
// path that names a folder (ends in '/', "." or ".."), ELOOP for too many
// links, or the system's code for a folder that cannot be opened.
uint32_t OpenFolderOf(const std::string& strPath, CFd* pFolder, std::string* pName);

// Whether nobody but this process's user and root can write the open folder.
bool IsTrustedFolderFd(int fdFolder);

// The few file operations the settings need, behind one header with a file
// per platform. Error codes are the system's own (errno on POSIX,
// GetLastError on Windows); 0 means success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Settings files larger than this are not read: no real one comes near it.
inline constexpr size_t SETTINGS_FILE_MAX_BYTES = 1u << 20;

// Reads a whole regular file of at most nMaxBytes. Anything else (missing,
// a directory, a device or pipe, unreadable, too large) fails with its code,
// without blocking. ENOENT-like codes mean "no such file".
uint32_t ReadWholeFile(const std::string& strPath, size_t nMaxBytes, std::string* pData);

// True for the code ReadWholeFile gives when the file does not exist.
bool IsNoSuchFile(uint32_t nError);

// Replaces the file's contents so that a reader sees either the old or the
// new contents, never a mixture or an empty file, also across a crash or a
// power loss: a temporary file in the same directory is written, flushed to
// disk and renamed over the target. A symbolic link is followed and its
// target replaced, but only a trusted one (see CheckLinksOnPath): a link that
// another user could have planted fails with FILE_ERROR_UNTRUSTED_LINK before
// anything is written, and neither it nor its target changes. An existing
// file keeps its permission bits, never set-id bits (and, where allowed, its
// owner: the owner is only changed where it differs and the process may
// change it, and a change refused even so keeps the new contents). On failure
// the old file is untouched and no temporary file is left behind; should the
// system fail after the old file is gone, the new contents are moved into
// place, or, if even that fails, kept under the temporary name, never
// deleted.
//
// Where links exist (POSIX) the path is walked once, and its folder opened:
// the look at the old file, the temporary file, its owner and mode, the
// rename and the removal of the temporary file after a failure all name
// files relative to that open folder, never by the path again. Another user
// who may rename entries in a folder of the path (even swap a folder and a
// link with RENAME_EXCHANGE while the writer runs) can turn neither the
// read nor the write to another file than the walk found.
uint32_t ReplaceFileContents(const std::string& strPath, const std::string& strData);

// ReplaceFileContents with the new contents made from the old: fnEdit is
// given what the file holds (empty where it does not exist) and returns the
// new contents. On POSIX the old contents are read through the same open
// folder that the replacement is written into, and the owner and mode come
// from the very file that was read. A file that exists but cannot be read
// (unreadable, no regular file, larger than nMaxBytes) is not replaced: its
// code is returned and fnEdit is not called.
uint32_t EditFileContents(const std::string& strPath, size_t nMaxBytes,
                          const std::function<std::string(const std::string&)>& fnEdit);

// The code for a symbolic link that is not followed. It lies beyond every
// errno value, and on Windows it has the bit that marks an application's own
// codes.
inline constexpr uint32_t FILE_ERROR_UNTRUSTED_LINK = 0x20000101u;
// SystemErrorText's text for it.
inline constexpr char TEXT_UNTRUSTED_LINK[] =
    "路径中的符号链接或其所在文件夹可被其他用户改动, 未写入";

// Checks every symbolic link met on the way to the file at strPath (in the
// folders of the path and at its end, links within links too): each must
// be owned by this process's user or root, and sit in a folder that nobody
// else can write (no group or other write bit, owned by this user or root),
// for else another user could have planted it or may swap it. 0, or
// FILE_ERROR_UNTRUSTED_LINK, or the system's code where a link cannot be
// read (ELOOP for too many). Platforms without such links give 0.
uint32_t CheckLinksOnPath(const std::string& strPath);

// Whether the folder exists and nobody but this process's user and root can
// write it, the test CheckLinksOnPath makes of a link's folder ("" is the
// current directory). Always true where there is no such test (Windows).
bool IsTrustedFolder(const std::string& strDir);

// The system's code for an argument it cannot take (EINVAL, ERROR_INVALID_PARAMETER).
uint32_t InvalidArgumentError();

// The system's short text for an error code.
std::string SystemErrorText(uint32_t nError);

// The single-instance marker "CorvaleLanvoyForSiteServer": a per-user lock
// file in a directory that belongs to the user alone. While one copy of the
// program (the window or lanvoyd; both bind the same ports) holds it, any
// further start sees it taken. The holder keeps it until its process ends;
// the kernel releases it then, also when the process was killed, so the
// next start runs at once.
//
// The file is made anew by its holder (O_EXCL), which holds an flock on it
// for its whole life and writes five lines into it: its process id, its
// executable's name, the host name, the machine id and the boot id. That is
// the layout that earlier versions of both programs wrote and read through
// Qt's lock file, so a window and a lanvoyd of different versions still see
// each other. A file that exists and whose flock can be had was left by a
// holder that is gone: it is removed and made anew.
//
// The directory is never one that another user could have made first or
// can write: it must be a directory of its own (not a link), owned by the
// effective user, with no permission bits for group or others. The first
// such of $XDG_RUNTIME_DIR, /run/user/UID and $TMPDIR/lanvoy-UID (/tmp
// without TMPDIR; made 0700 when missing) is used. Where none is, there is
// no marker at all (never one shared between users): the program runs
// without the guard, the bound ports still keep a second relay out, and the
// front end says so once in its log (TEXT_INSTANCE_MARKER_UNAVAILABLE).
//
// The headless relay marks itself: beside the lock file it leaves a note
// with its process id (MarkInstanceHeadless), so that a window that finds
// the marker taken can tell the user that lanvoyd holds it. The note counts
// only while its process id is the lock's holder's: one left behind by a
// killed relay names nobody.
#pragma once

#include <cstdint>
#include <string>

enum class EInstanceMarker {
    FIRST_COPY,       // the marker is ours now
    ANOTHER_RUNNING,  // another live process holds it
    UNAVAILABLE,      // no marker could be made: run without the guard
};

inline constexpr char INSTANCE_MARKER_NAME[] = "CorvaleLanvoyForSiteServer";
// The log line of a start without a marker.
inline constexpr char TEXT_INSTANCE_MARKER_UNAVAILABLE[] =
    "找不到只属于本用户的运行目录, 不使用单实例标记继续运行 (端口仍只容一个中转程序占用)!";

// Who holds a marker that is taken, as its lock file and the note say.
struct CInstanceHolder {
    int64_t nPid = 0;  // 0 where the lock file could not be read
    bool bHeadless = false;
};

// Tries the marker once, without waiting. A FIRST_COPY result holds it for
// the rest of the process's life. For ANOTHER_RUNNING, *pHolder (when given)
// names the holder, as far as its lock file could be read.
EInstanceMarker AcquireInstanceMarker(CInstanceHolder* pHolder = nullptr);

// Where the marker lives; empty where no directory for it can be had.
std::string InstanceMarkerPath();

// Leaves the headless relay's note beside the marker this process holds
// (REQUIRES: AcquireInstanceMarker gave FIRST_COPY); false where it could
// not be written, which only costs the window's explanation.
bool MarkInstanceHeadless();

// The marker's directory on this machine, by the rule above; empty where
// there is none. May create $TMPDIR/lanvoy-UID.
std::string InstanceMarkerDir();

// The rule, with its places given: the first of strRuntimeDir and
// strRunUserDir that IsPrivateDirectory accepts (an empty one is skipped),
// else strOwnTmpDir, made 0700 if missing and then checked in the same way;
// empty when none will do.
std::string ChooseInstanceMarkerDir(const std::string& strRuntimeDir,
                                    const std::string& strRunUserDir,
                                    const std::string& strOwnTmpDir);

// A directory, not a link, owned by the effective user, without any
// permission bit for group or others.
bool IsPrivateDirectory(const std::string& strDir);

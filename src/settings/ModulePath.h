// Where the running executable lives, and the settings path derived from it:
// the executable's directory, its file name without the last extension, and
// the extension given (".ini"): /opt/lanvoy/lanvoy -> /opt/lanvoy/lanvoy.ini,
// C:\Tools\relay.exe -> C:\Tools\relay.ini.
//
// The searches for the last separator and the last dot walk the path as
// characters of the rules' code page, as every search of PathText.h does: a
// trail byte 0x5C ('\') or 0x2E ('.') of a double-byte character is never
// taken for a separator or a dot. The running executable's path is UTF-8
// on every platform, where no such trail bytes occur. The rules are pure functions of the path
// and the platform's path rules, so every platform uses the same code.
//
// A file name without a dot, or whose only dot is its first byte, keeps its
// whole name as the base name (lanvoy -> lanvoy.ini, .lanvoy -> .lanvoy.ini).
#pragma once

#include <string>
#include <string_view>

#include "settings/PathText.h"

// The file name without its last extension, then strSuffix. (The directory
// is DirOf's.)
std::string ModuleBaseNameOf(std::string_view path, std::string_view suffix,
                             const CPathRules& rules);

// On the running executable (a platform file supplies the path; the rules
// are PlatformPathRules).
std::string GetModuleDir();
std::string GetModuleBaseName(const std::string& strSuffix);
std::string GetIniPath(const std::string& strExt);

// Platform file: a path as UTF-8 text, for log lines. On Windows paths are
// UTF-8 already (they come from GetModuleFileNameW); on POSIX they are
// bytes shown as they are.
std::string PathForLog(const std::string& strPath);

// Platform file: the running executable's full path, read whole whatever
// its length. False when the system cannot tell.
bool GetExecutablePath(std::string* pPath);

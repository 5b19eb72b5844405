// Where the running executable lives, and the settings path derived from it:
// the executable's directory, its file name without the last extension, and
// the extension given (".ini"): /opt/lanvoy/lanvoy -> /opt/lanvoy/lanvoy.ini,
// C:\Tools\relay.exe -> C:\Tools\relay.ini.
//
// The searches for the last separator and the last dot walk the path as
// characters of the ANSI code page: in a double-byte code page (936 on
// Chinese Windows) a lead byte and its trail byte are one character, so a
// trail byte 0x5C ('\') or 0x2E ('.') is never taken for a separator or a
// dot. The rules are pure functions of the path, the separator and the
// lead-byte test, so every platform uses the same code.
//
// A file name without a dot, or whose only dot is its first byte, keeps its
// whole name as the base name (lanvoy -> lanvoy.ini, .lanvoy -> .lanvoy.ini).
#pragma once

#include <string>
#include <string_view>

using LeadByteFn = bool (*)(unsigned char);

// Never a lead byte: single-byte code pages and UTF-8.
bool NoLeadBytes(unsigned char);
// Lead bytes of code page 936 (GBK): 0x81 to 0xFE.
bool IsCodePage936LeadByte(unsigned char b);

// Position of the last ch in path that starts a character, or npos.
size_t FindLastChar(std::string_view path, char ch, LeadByteFn fnIsLead);

// The directory with its trailing separator; empty when there is none.
std::string ModuleDirOf(std::string_view path, char sep, LeadByteFn fnIsLead);
// The file name without its last extension, then strSuffix.
std::string ModuleBaseNameOf(std::string_view path, std::string_view suffix, char sep,
                             LeadByteFn fnIsLead);

// On the running executable (platform files supply the path and the rules'
// separator and lead-byte test).
std::string GetModuleDir();
std::string GetModuleBaseName(const std::string& strSuffix);
std::string GetIniPath(const std::string& strExt);

// Platform file: a path as UTF-8 text, for log lines. On Windows paths are
// in the ANSI code page (they come from GetModuleFileNameA); on POSIX they
// are bytes shown as they are.
std::string PathForLog(const std::string& strPath);

// Platform file: the running executable's full path, read whole whatever
// its length. False when the system cannot tell.
bool GetExecutablePath(std::string* pPath);
char PlatformPathSeparator();
LeadByteFn PlatformLeadByteTest();

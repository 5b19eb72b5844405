// Paths taken apart as text, without asking the file system: the directory
// of a path, its file name, and the directories leading to it.
//
// CPathRules says how a platform writes paths: which bytes separate the
// components ('/' on POSIX; '\' and '/' on Windows) and which bytes lead a
// double-byte character. Every search walks the path as characters of that
// code page: in a double-byte code page (936 on Chinese Windows) a lead byte
// and its trail byte are one character, so a trail byte 0x5C ('\') or 0x2E
// ('.') is never taken for a separator or a dot. UTF-8 needs no such care:
// no byte of a multi-byte character is below 0x80. The functions are pure,
// so every platform runs the same code; PlatformPathRules gives this
// platform's rules.
//
// DirOf keeps the trailing separator, so that a name can be appended as it
// is: "/etc/lanvoy.ini" -> "/etc/", "/lanvoy.ini" -> "/",
// "C:\Tools\relay.exe" -> "C:\Tools\". A path without a separator has no
// directory part: "" (the current directory).
#pragma once

#include <string>
#include <string_view>
#include <vector>

using LeadByteFn = bool (*)(unsigned char);

// Never a lead byte: single-byte code pages and UTF-8.
bool NoLeadBytes(unsigned char);
// Lead bytes of code page 936 (GBK): 0x81 to 0xFE.
bool IsCodePage936LeadByte(unsigned char b);

struct CPathRules {
    const char* pszSeparators = "/";
    LeadByteFn fnIsLead = NoLeadBytes;
};

// Platform file: '/' on POSIX; '\' or '/' on Windows. Both platforms hold
// paths as UTF-8 (Windows converts at its file calls, PathText_win32.h), so
// neither has lead bytes.
CPathRules PlatformPathRules();

// Position of the last character of path that is one of chars, or npos.
size_t FindLastOf(std::string_view path, std::string_view chars, LeadByteFn fnIsLead);

// The directory with its trailing separator; empty when there is none.
std::string DirOf(std::string_view path, const CPathRules& rules);
// What follows the last separator; the whole path when there is none.
std::string_view FileNameOf(std::string_view path, const CPathRules& rules);

// The directories to make, outermost first, so that strDir exists: each
// prefix of strDir that ends a component, without its trailing separator
// ("/a/b/" -> "/a", "/a/b"; "C:\a" -> "C:", "C:\a"). Empty components (a
// leading, doubled or trailing separator) give no prefix of their own.
std::vector<std::string> DirectoryPrefixes(std::string_view strDir, const CPathRules& rules);

// Paths at the boundary to the Windows file calls. The core holds every path
// as UTF-8 text, on Windows as on POSIX: the executable's path is read with
// GetModuleFileNameW and converted once, and every file call takes the
// UTF-16 form made from it here, so that a folder named in any language is
// found again, whatever the ANSI code page. The conversion is lossless for
// every path that came from the system; bytes that are not UTF-8 become
// U+FFFD and name no existing file.
#pragma once

#include <string>

std::wstring WidePath(const std::string& strPath);
std::string Utf8Path(const wchar_t* pWide, size_t nLen);

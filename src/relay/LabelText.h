// LabelToLogText turns a client label, which is outside input, into text that
// is safe to show on one log line (UTF-8).
//
//  - A label that is valid UTF-8 is shown as it is.
//  - Any other label is read as GB18030, the clients' ANSI code page.
//  - Control characters (C0, DEL, C1, and the Unicode line and paragraph
//    separators) and bytes that do not decode are shown as \xNN, one per
//    byte, so that no label can break a log line in two or forge another.
//
// The relayed record itself is never changed; this is only for display.
#pragma once

#include <string>
#include <string_view>

std::string LabelToLogText(std::string_view label);

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view str);

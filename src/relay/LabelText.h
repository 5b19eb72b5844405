// LabelToLogText turns a client label, which is outside input, into text that
// is safe to show on one log line (UTF-8).
//
//  - Every label is read as GB18030, the superset of GBK, the ANSI code page
//    of the Windows clients that send it. A label is never taken for UTF-8
//    because it happens to be well-formed UTF-8: much GBK text is ("楼" is
//    C2 A5 in GBK, which UTF-8 reads as "¥").
//  - A byte that does not start a character that decodes is shown as \xNN
//    (a sequence of the four-byte form that does not decode, all four).
//  - Characters that could break, forge or reorder a line are shown as the
//    \xNN of their bytes, one per byte: the control characters (C0, DEL, C1,
//    the Unicode line and paragraph separators), the marks and embeddings
//    that reorder text on screen (U+061C, U+200E, U+200F, U+202A to U+202E,
//    U+2066 to U+2069), and the backslash itself, so that a label holding the
//    four characters \x0A cannot pass for an escaped line break. Every
//    backslash in the result therefore starts one \xNN.
//
// The relayed record itself is never changed; this is only for display.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

std::string LabelToLogText(std::string_view label);
// The same text in place of *pOut's, whose buffer it reuses.
void AssignLabelLogText(std::string* pOut, std::string_view label);

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view str);
// The length of the well-formed UTF-8 sequence at p (nLeft bytes there, at
// least one), 0 where the bytes there are none, by the same rule.
size_t Utf8SequenceLength(const unsigned char* p, size_t nLeft);

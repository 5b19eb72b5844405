// The two options that every program answers at once, before anything else
// starts (no display, no settings, no sockets): --help gives the program's
// usage text and --version its name and version ("lanvoyd 6.1.2.8"), each
// on standard output, and the program then ends with status 0. Only the
// whole argument counts ("--help", never "--he" or "--help=x"); every other
// argument is the program's own to read, in its own order, so an option
// that takes a value may take "--help" as that value.
#pragma once

#include <string>

struct CProgramInfo {
    const char* pszName;     // "lanvoy"
    const char* pszVersion;  // "6.1.2.8"
    const char* pszHelp;     // the whole usage text, ending in a newline
};

// The text pszArg asks for: true for --help and --version, with the text in
// *pText; false, and *pText untouched, for any other argument.
bool InfoOptionText(const char* pszArg, const CProgramInfo& info, std::string* pText);

// InfoOptionText's text written to standard output; true when pszArg was
// one of the two and the program should now end with status 0.
bool AnswerInfoOption(const char* pszArg, const CProgramInfo& info);

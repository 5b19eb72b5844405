// What a status command prints of a relay's control status (lanvoyd
// --status, Lanvoy.exe --status): a header line that the caller composes
// (who answered, where, for how long), then the address in service, the
// settings file, the status line, the counts by the metrics page's names
// and the last log lines, in the user's language (CommandLineTexts.h). One
// layout for both programs, so that a script reads either alike.
#pragma once

#include <string>

#include "console/ControlProtocol.h"

// The whole text, LF line ends, the header first.
std::string ComposeStatusPrintout(const std::string& strHeader, const CControlStatus& status);

// Where lanvoyd --set-server stores the address, and what it says when it
// cannot. The installed lanvoyd is the service's program: without --config
// it writes the service's own file, which the unit names with --config. A
// lanvoyd anywhere else (a build tree, a copy in a home folder) has no
// service behind it: it writes the file that it reads itself without
// --config, beside it or the user's own (SettingsPathFor), as the window
// does, never the service's file of a package that may not be installed.
#pragma once

#include <cstdint>
#include <string>

// The settings file of the lanvoyd.service unit (its --config). A macro, so
// that the usage text can hold it.
#define LANVOYD_SERVICE_SETTINGS "/var/lib/lanvoy/lanvoy.ini"

// The file for --set-server without --config, for a lanvoyd in strModuleDir
// (ending in '/'): an installed one (IsSystemProgramDirectory) writes the
// service's.
std::string SetServerDefaultPath(const std::string& strModuleDir);

// Whether strPath is the service's own file, which does not exist before the
// first address is set.
bool IsServiceSettingsPath(const std::string& strPath);

// The message for a --set-server that could not store into strPath, in the
// user's language (without the program's name): lack of rights when not
// root says that root is needed; every failure says that nothing changed.
std::string StoreFailedText(const std::string& strPath, uint32_t nError, bool bRoot);

// Which settings file the programs use. The portable rule puts it beside the
// executable, named like it (lanvoy -> lanvoy.ini). An installed program
// sits in a directory that an ordinary user cannot write (/usr/bin), where
// every Apply would fail to persist, and that root can write but should not
// fill with settings; so the file beside the executable is used wherever
// that directory is writable and no installed program's (a portable copy),
// or the file already exists there, and otherwise the user's own file,
// $XDG_CONFIG_HOME/lanvoy/lanvoy.ini (~/.config/lanvoy/lanvoy.ini), for
// reading and for writing alike. Platforms without such a place keep the
// portable rule. The file beside the executable is only considered where
// another user could not have put it there or redirected it: its folder
// must be writable by nobody but this user and root, and a link on its path
// must pass the settings writer's own test (CheckLinksOnPath).
#pragma once

#include <cstdint>
#include <string>

// The rule itself.
std::string ChooseSettingsPath(const std::string& strPortablePath, bool bPortableDirWritable,
                               bool bPortableFileExists, const std::string& strUserPath);

// The rule on this machine, for a portable path (GetIniPath(".ini") or the
// same beside another executable).
std::string SettingsPathFor(const std::string& strPortablePath);

// Platform file: the user's own settings path for the program, or empty.
std::string UserSettingsPath();
// Platform file: whether the directory exists and this process may create
// files in it; whether a file exists.
bool IsWritableDirectory(const std::string& strDir);
bool PathExists(const std::string& strPath);
// Platform file: whether the directory holds installed programs: it lies in
// a system prefix (/usr, /bin, /sbin, /opt) or is not the user's own.
bool IsInstalledProgramDirectory(const std::string& strDir);
// Platform file: the first half of that test alone, where packages put
// programs (never, on Windows).
bool IsSystemProgramDirectory(const std::string& strDir);
// Creates the directory and its missing parents, outermost first; 0 or the
// system's error code.
uint32_t CreateDirectories(const std::string& strDir);
// Platform file: the one step of CreateDirectories: makes the directory
// unless it exists (or is a drive, "C:"); 0 or the system's error code.
uint32_t MakeDirectory(const std::string& strDir);

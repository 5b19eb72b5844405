// The command line of Lanvoy.exe as a Windows service: --service (started
// by the Service Control Manager), --install-service [--server ADDRESS] and
// --uninstall-service. A command line without any of the three belongs to
// the window and is left alone, whatever else it holds; with one of them,
// every argument must be known: exactly one of the three, and --server
// (as "--server ADDRESS" or "--server=ADDRESS") only with
// --install-service, its address a dotted quad (IsValidIP), so that a bad
// one is refused before anything is installed.
//
// Plain C++ on UTF-8 texts, so that it is tested without the system. The
// refusal is in the user's language (CommandLineText); the usage lines to
// show after it are CLI_SERVICE_USAGE.
#pragma once

#include <string>
#include <vector>

enum class EServiceCommand { NONE, RUN, INSTALL, UNINSTALL };

struct CServiceOptions {
    EServiceCommand eCommand = EServiceCommand::NONE;
    std::string strServer;  // the address of --server, empty where none was given
    std::string strError;   // why the command line is refused, empty where it is not
};

// vArgs: the arguments after the program's name. Fills *pOptions and returns
// false with pOptions->strError set for a refused command line.
bool ParseServiceOptions(const std::vector<std::string>& vArgs, CServiceOptions* pOptions);

// The command line of Lanvoy.exe beyond --help and --version (which
// main_win32.cpp answers first, wherever they stand): no argument at all
// opens the window; otherwise it is a service command, --service (started
// by the Service Control Manager), --install-service [--server ADDRESS],
// --uninstall-service, --set-server ADDRESS (the service's address
// changed) or --status (the running service's status, ControlPipeClient.h),
// and every argument must be known: exactly one of the five, and
// --server only with --install-service. An option's value comes as
// "--server ADDRESS" or "--server=ADDRESS"; the address of --server and of
// --set-server is a dotted quad (IsValidIP), as the window's Apply and
// lanvoyd's --set-server judge it, so that a bad one is refused before
// anything is installed or stored. Anything else,
// a typo of a command included, is refused with the usage (exit code 2)
// rather than taken for a request for the window, which takes no
// arguments.
//
// Plain C++ on UTF-8 texts, so that it is tested without the system. The
// refusal is in the user's language (CommandLineText); the usage lines to
// show after it are CLI_SERVICE_USAGE.
#pragma once

#include <string>
#include <vector>

enum class EServiceCommand { NONE, RUN, INSTALL, UNINSTALL, SET_SERVER, STATUS };

struct CServiceOptions {
    EServiceCommand eCommand = EServiceCommand::NONE;
    // The address of --server or --set-server, empty where none was given.
    std::string strServer;
    std::string strError;  // why the command line is refused, empty where it is not
};

// vArgs: the arguments after the program's name. Fills *pOptions and returns
// false with pOptions->strError set for a refused command line; NONE (the
// window) only for an empty one.
bool ParseServiceOptions(const std::vector<std::string>& vArgs, CServiceOptions* pOptions);

// The steps of a relay without a window around its CRelayCore, written once
// for lanvoyd and for Lanvoy.exe run as a Windows service, so that both
// judge the stored address alike and say the same lines about it.
//
// StartHeadless, in this order:
//  1. both counters 0;
//  2. the address given on the command line (lanvoyd's --server, already
//     checked with IsValidIP), where there is one, is stored and put into
//     service as ApplyHeadless does; otherwise the settings file is read:
//     no file is the normal first start, unless the file was named
//     (bConfigGiven), when it is one line (for the service's own file,
//     bServiceFile, one that is no warning and says how to set one); a file that exists but cannot
//     be read is one line with the reason; a stored text is judged by
//     TakesStoredServerIP (digits and dots that are no address, such as
//     198.19.0.256, are refused with the line that names the file, never
//     looked up as a host name), and only a text it takes goes into service;
//  3. one line names the settings file and the address in service, or
//     that there is none;
//  4. the warnings that belong to the start, before the endpoints' lines;
//  5. the endpoints open, with their start-up lines.
// It returns how many endpoints opened.
//
// ApplyHeadless is an address put into service as the window's Apply puts
// it: stored, in service from the next datagram, "SiteServer IP 地址已更新!",
// the file it went to (or the failed write), then the address on its own
// line. ReloadHeadless reads the settings file again (lanvoyd's SIGHUP): a
// file that cannot be read, holds no address key, or holds a text that is
// refused keeps the address in service and says so; an empty value clears
// it; a changed address goes into service and is logged on its own line.
#pragma once

#include <string>

#include "console/RelayCore.h"

struct CHeadlessOptions {
    // The address of the command line; empty: the stored one.
    std::string strServer;
    // The settings file was named (--config), so that its absence is worth
    // a line.
    bool bConfigGiven = false;
    // The file is the lanvoyd service's own, which does not exist before
    // its first address: its absence is no warning then, but a line with
    // the next step.
    bool bServiceFile = false;
};

// The service manager's status text: the status line and the address in
// service (TEXT_SERVICE_STATUS), or that there is none.
std::string ComposeServiceStatusText(const std::string& strStatus, const std::string& strServerIP);

int StartHeadless(CRelayCore* pCore, const CHeadlessOptions& options);
void ApplyHeadless(CRelayCore* pCore, const std::string& strIP);
void ReloadHeadless(CRelayCore* pCore);

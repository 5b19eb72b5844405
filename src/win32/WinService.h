// Lanvoy.exe as a Windows service: the same relay as the window, on the same
// core, run headless by the Service Control Manager under the name "Lanvoy".
//
// --install-service registers it (administrators only; the refusal names the
// call that failed and the system's text for its error): automatic start
// as NT AUTHORITY\LocalService (the relay needs no rights beyond its ports
// and its folder, which the install makes or checks and gives a DACL of its
// own, ServiceFolder.h), the
// executable's own path with --service as its command, a description,
// a restart after each failure (also a failure that is no crash: an exit
// with an error), and the event source "Lanvoy" in the Application log,
// whose messages the executable itself holds. --server ADDRESS stores the
// address in the service's settings file first. Installing over an
// installed service brings its command, start type and the rest up to date;
// where that service runs, a new address of --server is put into service
// at once as --set-server puts it, and anything else waits for its restart,
// which the message says.
// --set-server ADDRESS stores the address in the service's settings file,
// the folder made or checked as the install does it (ServiceFolder.h: only
// administrators may write there; a refusal for lack of rights says to run
// it as administrator, and nothing is changed), and has a running service
// read its settings again at once (SERVICE_CONTROL_PARAMCHANGE, lanvoyd's
// reload), with the reload's log lines; where the service does not run,
// the message says that the address takes effect when it starts. A running
// service that cannot be told gives exit code 1 and says that it needs a
// restart.
// --uninstall-service stops a running service (waiting for it a bounded
// time), deletes it and removes the event source; the settings and the log
// stay.
//
// --service is the command the manager runs. ServiceMain reports
// START_PENDING, builds CServiceRelay on its own thread, which starts as
// lanvoyd does (StartHeadless: the stored address judged as everywhere, a
// text of digits and dots that is no address refused with its line), logs
// which file and address are in service, opens the endpoints (their
// start-up lines, success or failure) and only then
// reports RUNNING, accepting STOP, SHUTDOWN and PARAMCHANGE. Before that it
// opens the control channel on the pipe \\.\pipe\Lanvoy (ControlPipe.h:
// status, the log's lines, set-server as Apply; --status is its client), a
// failure of which is one log line. The thread then runs the message loop
// that the Winsock endpoints' WSAAsyncSelect notifications and the
// resolver's wake-ups need, waiting on the pipe's overlapped steps in the
// same wait. A STOP or SHUTDOWN, which the manager
// hands to the dispatcher (the process's first thread), reports
// STOP_PENDING at once and posts the stop to the service thread's
// message-only window; that thread closes the endpoints, logs the status
// text, leaves its loop, and ServiceMain reports STOPPED. A PARAMCHANGE is
// posted there likewise, and the thread reads the settings file again
// (ReloadHeadless: what lanvoyd does on SIGHUP, with the same lines).
//
// The service's files sit in %ProgramData%\Lanvoy, which the install makes
// and the service never does (a missing folder is an error in the event
// log, in the user's language, and the service relays on without its log
// file): Lanvoy.ini (the settings,
// in the same form as the window's) and Lanvoy.log (the log lines with
// their time stamps, UTF-8, CR LF, bounded by CBoundedLogFile; Lanvoy.log.1
// is the one before). Lines that IsWarningLine takes for warnings also go
// to the Application event log as warnings. The window program keeps its
// own settings beside itself; the service does not take the window's
// single-instance marker, so a window started while the service runs
// opens, and its endpoints' start-up lines say that the ports are held.
#pragma once

#include <string>

#include "win32/ServiceOptions.h"

inline constexpr wchar_t LANVOY_SERVICE_NAME[] = L"Lanvoy";
inline constexpr char LANVOY_SERVICE_DESCRIPTION[] =
    "Relays the clients' UDP requests (port 9920) to the SiteServer and broadcasts its answers "
    "back to the clients (port 9921), across subnets. Settings and log: %ProgramData%\\Lanvoy.";
// The event log's one message: the line as it stands.
inline constexpr unsigned long LANVOY_EVENT_LINE = 1;

// %ProgramData%\Lanvoy, UTF-8; empty where the system cannot tell.
std::string ServiceDataDir();

// Carries out a service command (options.eCommand is not NONE) and returns
// the process's exit code: 0 for success. *pMessage receives what to tell
// the person who gave the command (nothing for a service run that worked).
int RunServiceCommand(const CServiceOptions& options, std::string* pMessage);

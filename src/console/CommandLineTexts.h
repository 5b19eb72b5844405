// The command-line texts of the three programs (lanvoyd, the window program
// lanvoy, Lanvoy.exe): their usage and --help, the errors in a command line
// and what a command-line verb reports, and the Windows service's errors
// about its own files in the event log. Each is English, appears here once,
// and is the key under which po/zh_CN.po holds its Chinese text: every
// text is shown through CommandLineText (CommandLineLanguage.h), and the
// build's catalogue check (xgettext over this file, msgcmp against the
// catalogue) fails where one has no translation. N_ marks a text for
// xgettext and is nothing to the compiler. A text that takes arguments is a
// printf format; its translation keeps the same conversions in the same
// order (msgfmt --check). The relay's log lines and window texts, Chinese
// everywhere, are not here.
#pragma once

#define N_(text) text

// --- Shared by the three programs ----------------------------------------

// The line after every usage error; the argument is the program's name.
inline constexpr char CLI_TRY_HELP[] = N_("Try '%s --help' for more information.");
inline constexpr char CLI_UNRECOGNIZED_OPTION[] = N_("unrecognized option '%s'");
inline constexpr char CLI_UNEXPECTED_ARGUMENT[] = N_("unexpected argument '%s'");
inline constexpr char CLI_REQUIRES_ARGUMENT[] = N_("option '%s' requires an argument");
inline constexpr char CLI_EXCLUDE_EACH_OTHER[] = N_("options '%s' and '%s' exclude each other");
inline constexpr char CLI_INVALID_SERVER[] =
    N_("invalid server address '%s' (expected four numbers from 0 to 255 joined by dots)");

// --- lanvoyd ---------------------------------------------------------------

// The service's settings file, which --set-server writes without --config,
// is named in the text itself (main.cpp checks that it is the same).
inline constexpr char CLI_LANVOYD_HELP[] =
    N_("Usage: lanvoyd [OPTION]...\n"
       "  or:  lanvoyd [--config FILE] --set-server ADDRESS\n"
       "  or:  lanvoyd [--config FILE] --status\n"
       "Relay one UDP request/answer exchange across subnets, without a window:\n"
       "requests from clients (UDP 9921 -> 9920) go to the SiteServer, and its\n"
       "answers are broadcast back to the clients (9920 -> 9921).\n"
       "\n"
       "  --config FILE     settings file (default: lanvoy.ini beside the program,\n"
       "                    or ~/.config/lanvoy/lanvoy.ini for an installed program)\n"
       "  --server ADDRESS  store ADDRESS (dotted quad) and put it into service\n"
       "  --set-server ADDRESS\n"
       "                    store ADDRESS (dotted quad) in the settings file and\n"
       "                    exit, without relaying; without --config, in the\n"
       "                    service's file /var/lib/lanvoy/lanvoy.ini\n"
       "                    (a lanvoyd outside /usr and /opt: in the file that\n"
       "                    it reads itself).\n"
       "                    Then 'systemctl reload lanvoyd' puts it into service.\n"
       "  --status          print the running relay's address in service, settings\n"
       "                    file, counts and last log lines, and exit (with\n"
       "                    --config: of the relay that uses FILE); for root,\n"
       "                    the relay's own user and the group 'lanvoy'\n"
       "  --metrics ADDRESS:PORT\n"
       "                    serve the counts for Prometheus at\n"
       "                    http://ADDRESS:PORT/metrics (ADDRESS a dotted quad or\n"
       "                    [IPv6]); nothing listens without it\n"
       "  -h, --help        display this help and exit\n"
       "  --version         output version information and exit\n"
       "\n"
       "Environment (as in a container): when lanvoyd relays, LANVOY_SERVER=ADDRESS\n"
       "stands for --server and LANVOY_METRICS=ADDRESS:PORT for --metrics where the\n"
       "command line does not give that option; an empty value counts as unset.\n"
       "\n"
       "The log goes to standard output, and never holds up relaying (lines that\n"
       "cannot leave are dropped and counted). SIGHUP re-reads the settings file,\n"
       "SIGUSR1 prints the counts, SIGTERM and SIGINT stop the relay. Under systemd\n"
       "(Type=notify) it reports readiness, status and liveness.\n"
       "Exit status: 0 after a signal to stop, 1 when no endpoint could be opened or\n"
       "another copy runs (with --set-server: when the file could not be written),\n"
       "2 for a usage error; with --status: 0 when a relay answered, 3 when none\n"
       "runs, 4 when its status cannot be had (permission denied).\n");
// --metrics with an address it cannot listen at: the address as given, then
// one of the reasons below.
inline constexpr char CLI_INVALID_METRICS[] = N_("invalid metrics address '%s': %s");
inline constexpr char CLI_METRICS_EXPECTED_IPV6[] = N_("expected [IPV6]:PORT");
inline constexpr char CLI_METRICS_NO_IPV6[] = N_("'%s' is no IPv6 address");
inline constexpr char CLI_METRICS_EXPECTED_ADDRESS[] = N_("expected ADDRESS:PORT");
inline constexpr char CLI_METRICS_NO_IPV4[] =
    N_("'%s' is no IPv4 address (expected four numbers from 0 to 255 joined by dots, or [IPV6])");
inline constexpr char CLI_METRICS_NO_PORT[] =
    N_("'%s' is no port (expected a number from 1 to 65535)");
// LANVOY_SERVER or LANVOY_METRICS holds what --server or --metrics would
// refuse: the value as given (and for the metrics, one of the reasons above).
inline constexpr char CLI_INVALID_SERVER_ENV[] =
    N_("invalid server address '%s' in LANVOY_SERVER (expected four numbers from 0 to 255 "
       "joined by dots)");
inline constexpr char CLI_INVALID_METRICS_ENV[] =
    N_("invalid metrics address '%s' in LANVOY_METRICS: %s");
// The single-instance marker is held; the argument is its path.
inline constexpr char CLI_ANOTHER_COPY[] =
    N_("another copy of Lanvoy is already running (marker %s)");
// --server while the lanvoyd service (of this process id) holds the relay's
// ports: nothing was stored, since the address could not go into service.
inline constexpr char CLI_PORTS_HELD_BY_SERVICE[] =
    N_("the lanvoyd service (process %lld) holds the relay's ports (UDP 9920 and 9921); "
       "nothing was stored.\n"
       "To change the address the service uses: lanvoyd --set-server ADDRESS && systemctl "
       "reload lanvoyd");
// --server while another lanvoyd (its process id three times) holds them.
inline constexpr char CLI_PORTS_HELD_BY_RELAY[] =
    N_("lanvoyd (process %lld) holds the relay's ports (UDP 9920 and 9921); nothing was "
       "stored.\n"
       "Stop it first (kill %lld), or store the address in its settings file with "
       "--set-server and reload it (kill -HUP %lld)");
// --server while the window program (this process id) holds them.
inline constexpr char CLI_PORTS_HELD_BY_WINDOW[] =
    N_("the window program lanvoy (process %lld) holds the relay's ports (UDP 9920 and "
       "9921); nothing was stored.\n"
       "Apply the address in its window, or close it first");
// --set-server could not write the file (the file, the reason): the stored
// address, and so the one the next start or reload uses, is as it was.
inline constexpr char CLI_STORE_FAILED[] =
    N_("cannot store the address in %s (%s); nothing was changed");
// The same for lack of rights, when not run as root.
inline constexpr char CLI_STORE_NEEDS_ROOT[] =
    N_("storing the address in %s needs root (%s); nothing was changed. Run the command "
       "again with sudo");

// --status: the relay answered at the socket (its path), running for so
// many seconds; then its address in service (the text, where it is a host
// name, after it), the settings file, the status line, the counts and the
// last log lines, each under its heading.
inline constexpr char CLI_STATUS_HEADER[] = N_("lanvoyd answers at %s, running for %llu s");
inline constexpr char CLI_STATUS_SERVER[] = N_("SiteServer address in service: %s");
inline constexpr char CLI_STATUS_SERVER_NAME[] = N_("SiteServer address in service: %s (from %s)");
inline constexpr char CLI_STATUS_NO_SERVER[] = N_("SiteServer address in service: none");
inline constexpr char CLI_STATUS_SETTINGS[] = N_("Settings file: %s");
inline constexpr char CLI_STATUS_LINE[] = N_("Status: %s");
inline constexpr char CLI_STATUS_COUNTS[] = N_("Counts (as on the metrics page):");
inline constexpr char CLI_STATUS_LAST_LINES[] = N_("Last log lines:");
// No relay answers at any of the places (joined by ", "): exit status 3.
inline constexpr char CLI_STATUS_NOT_RUNNING[] = N_("no lanvoyd answers (looked at %s)");
inline constexpr char CLI_STATUS_NOT_RUNNING_CONFIG[] =
    N_("no lanvoyd that uses the settings file %s answers (looked at %s)");
// The socket (its path) refused this user: exit status 4.
inline constexpr char CLI_STATUS_DENIED[] =
    N_("permission denied at %s: the relay's status is for root, its own user and the members "
       "of the group 'lanvoy' (adduser USER lanvoy, then log in again)");
// A relay was there but gave no status (the socket, the reason): exit 4.
inline constexpr char CLI_STATUS_FAILED[] = N_("no status from %s (%s)");
inline constexpr char CLI_STATUS_BUSY[] = N_("the relay serves as many clients as it takes");
inline constexpr char CLI_STATUS_NO_ANSWER[] = N_("no answer in time");
inline constexpr char CLI_STATUS_BAD_ANSWER[] = N_("an answer that is no status");
// Lanvoy.exe --status: the service answered at its pipe (the pipe's name),
// running for so many seconds; then the same lines as lanvoyd's.
inline constexpr char CLI_STATUS_SERVICE_HEADER[] =
    N_("the service \"Lanvoy\" answers at %s, running for %llu s");
// No pipe of that name: no service runs (exit status 3).
inline constexpr char CLI_STATUS_NO_SERVICE[] =
    N_("no service \"Lanvoy\" answers (looked at %s); start it with: net start Lanvoy");
// The pipe's DACL or the service refused this user (exit status 4).
inline constexpr char CLI_STATUS_SERVICE_DENIED[] =
    N_("permission denied at %s: the service's status is for administrators, SYSTEM and "
       "the users logged on at this computer");

// --- lanvoy, the window program --------------------------------------------

inline constexpr char CLI_LANVOY_HELP[] =
    N_("Usage: lanvoy [OPTION]...\n"
       "Relay one UDP request/answer exchange across subnets, in a window:\n"
       "requests from clients (UDP 9921 -> 9920) go to the SiteServer, and its\n"
       "answers are broadcast back to the clients (9920 -> 9921).\n"
       "\n"
       "  -h, --help  display this help and exit\n"
       "  --version   output version information and exit\n"
       "\n"
       "The window shows the counts and the activity log and holds the SiteServer\n"
       "address; Apply checks it, puts it into service and stores it in lanvoy.ini\n"
       "beside the program, or in ~/.config/lanvoy/lanvoy.ini for an installed\n"
       "program. One copy runs for each user: a second start ends at once.\n"
       "Qt's own options (such as -platform NAME) are taken as well; any other\n"
       "argument is a usage error.\n"
       "The window needs a display (DISPLAY or WAYLAND_DISPLAY); for the relay\n"
       "without a window, see lanvoyd(8).\n"
       "Exit status: 0 when the window was closed or another window runs, 1 when\n"
       "there is no display or lanvoyd already runs, 2 for a usage error.\n");

// --- Lanvoy.exe ------------------------------------------------------------

inline constexpr char CLI_LANVOY_EXE_HELP[] =
    N_("Usage: Lanvoy.exe [OPTION]...\n"
       "Relay one UDP request/answer exchange across subnets, in a window:\n"
       "requests from clients (UDP 9921 -> 9920) go to the SiteServer, and its\n"
       "answers are broadcast back to the clients (9920 -> 9921).\n"
       "\n"
       "  --help     display this help and exit\n"
       "  --version  output version information and exit\n"
       "\n"
       "As a Windows service (administrator), with its settings and log in\n"
       "%ProgramData%\\Lanvoy:\n"
       "  --install-service [--server ADDRESS]\n"
       "             register the service \"Lanvoy\" (automatic start), storing\n"
       "             ADDRESS (dotted quad) as its SiteServer\n"
       "  --uninstall-service\n"
       "             stop and remove the service\n"
       "  --set-server ADDRESS\n"
       "             store ADDRESS (dotted quad) as the service's SiteServer;\n"
       "             a running service takes it at once, without a restart\n"
       "  --status   show the running service's SiteServer address, settings file,\n"
       "             counts and last log lines (no administrator needed)\n"
       "\n"
       "The window shows the counts and the activity log and holds the SiteServer\n"
       "address; Apply checks it, puts it into service and stores it in Lanvoy.ini\n"
       "beside the program. One copy runs for each user in each session: a second\n"
       "start ends at once.\n");
// The usage lines, after a refused command line.
inline constexpr char CLI_SERVICE_USAGE[] =
    N_("Usage: Lanvoy.exe --install-service [--server ADDRESS]\n"
       "  or:  Lanvoy.exe --uninstall-service\n"
       "  or:  Lanvoy.exe --set-server ADDRESS\n"
       "  or:  Lanvoy.exe --status\n"
       "  or:  Lanvoy.exe --service   (run by the Service Control Manager)\n"
       "  or:  Lanvoy.exe             (the window; it takes no arguments)\n"
       "  or:  Lanvoy.exe --help\n"
       "  or:  Lanvoy.exe --version\n");
inline constexpr char CLI_SERVER_ONLY_WITH_INSTALL[] =
    N_("option '--server' goes only with '--install-service'");
// What the service commands report. An administrator is needed for them:
inline constexpr char CLI_SERVICE_NEEDS_ADMIN[] =
    N_("The service commands need an administrator: run them in a command prompt opened with "
       "\"Run as administrator\".\n");
// --service started by hand rather than by the Service Control Manager.
inline constexpr char CLI_SERVICE_RUN_BY_SCM[] =
    N_("--service is the command the Service Control Manager runs; start the installed "
       "service with: net start Lanvoy\n");
// After --install-service: the account and command line, the settings file
// (then CLI_SERVICE_SITESERVER where --server gave an address, or nothing)
// and the log file. The second text where the service was installed before,
// followed by what its state makes of it (CLI_SERVICE_START_NOW and the
// texts after it).
inline constexpr char CLI_SERVICE_INSTALLED[] =
    N_("the service \"Lanvoy\" is installed, started with Windows as %s: %s\n"
       "Settings: %s%s\n"
       "Log: %s\n"
       "Start it now with: net start Lanvoy\n");
inline constexpr char CLI_SERVICE_UPDATED[] =
    N_("the service \"Lanvoy\" is installed (brought up to date), started with Windows as %s: "
       "%s\n"
       "Settings: %s%s\n"
       "Log: %s\n");
inline constexpr char CLI_SERVICE_SITESERVER[] = N_(" (SiteServer %s)");
// The service was installed before and is not running.
inline constexpr char CLI_SERVICE_START_NOW[] = N_("Start it now with: net start Lanvoy\n");
// It runs, and a new address was stored (--install-service --server,
// --set-server): the service was told to read its settings again
// (SERVICE_CONTROL_PARAMCHANGE), as lanvoyd is with a reload.
inline constexpr char CLI_SERVICE_TAKES_ADDRESS[] =
    N_("The running service reads its settings again now: the address takes effect at once, "
       "without a restart; its log says so.\n");
// It runs, could not be told (the reason): a restart is needed.
inline constexpr char CLI_SERVICE_NOT_TOLD[] =
    N_("The running service could not be told to read its settings again (%s); it keeps its "
       "address until it is restarted: net stop Lanvoy, then net start Lanvoy\n");
// It runs, and --install-service gave no address: what was brought up to
// date is the registration, which the running process does not read.
inline constexpr char CLI_SERVICE_RUNS_ON[] =
    N_("The service is running; a changed command or account takes effect when it is "
       "restarted: net stop Lanvoy, then net start Lanvoy\n");
// After --set-server stored the address (TEXT_SETTINGS_STORED), where the
// service is installed but not running, and where it is not installed.
inline constexpr char CLI_SET_SERVER_AT_START[] =
    N_("The service \"Lanvoy\" is not running: the address takes effect when it starts "
       "(net start Lanvoy).\n");
inline constexpr char CLI_SET_SERVER_NOT_INSTALLED[] =
    N_("The service \"Lanvoy\" is not installed: the address takes effect once it is "
       "installed (Lanvoy.exe --install-service) and started (net start Lanvoy).\n");
// --set-server could not store the address for lack of rights, where the
// process is no administrator (the file, the reason); otherwise
// CLI_STORE_FAILED says it.
inline constexpr char CLI_STORE_NEEDS_ADMIN[] =
    N_("storing the address in %s needs an administrator (%s); nothing was changed. Run the "
       "command again in a command prompt opened with \"Run as administrator\"");
// Where the system has no failure actions flag (Wine).
inline constexpr char CLI_SERVICE_NO_FAILURE_FLAG[] =
    N_("Note: this system does not know the failure actions flag; the service is restarted "
       "after a crash only, not after an exit with an error.\n");
// After --uninstall-service; the argument is the service's folder.
inline constexpr char CLI_SERVICE_REMOVED[] =
    N_("the service \"Lanvoy\" is removed; its settings and log stay in %s\n");

// What --install-service and --set-server find in the service's folder
// (ServiceFolder.h) and refuse; the first argument is the path.
inline constexpr char CLI_FOLDER_REPARSE_POINT[] =
    N_("%s is a junction or a symbolic link (a reparse point), not a plain folder or file; the "
       "service's files must not lead elsewhere. Remove it and run the command again.");
inline constexpr char CLI_FOLDER_NOT_PLAIN[] =
    N_("%s is not a plain folder or file where the service expects one. Remove it and run the "
       "command again.");
// The second argument: the owner's account.
inline constexpr char CLI_FOLDER_FOREIGN_OWNER[] =
    N_("%s already exists and belongs to %s, not to an administrator; whoever owns it would "
       "decide where the service writes or which server it uses. Check what it holds, remove "
       "it and run the command again.");

// --- Lanvoy.exe run as the service: its errors in the event log ----------

// The service's folder is missing (an administrator removed it): the
// service does not make it, for a folder made by its account would lack the
// install's DACL (ServiceFolder.h). It relays on without its log file and,
// the settings file being gone too, without an address.
inline constexpr char CLI_SERVICE_FOLDER_MISSING[] =
    N_("the folder %s is missing: the service runs without its log file and without a "
       "SiteServer address. Lanvoy.exe --set-server ADDRESS or --install-service, run as "
       "administrator, makes it again");
// The log file cannot be opened (the file, the reason).
inline constexpr char CLI_SERVICE_LOG_FAILED[] = N_("the log file %s cannot be opened: %s");

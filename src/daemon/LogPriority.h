// Which log lines reach the system journal as warnings. journald reads a
// service's standard output as a stream of lines and takes a leading "<N>"
// as the line's syslog priority; lines without one get the service's
// default (info). The relay marks with "<4>" (warning) every line that
// IsWarningLine finds to be a warning (WarningLines.h).
//
// The mark is only written where standard output is the journal's stream:
// JOURNAL_STREAM (set by systemd to "device:inode") names the very socket
// that is fd 1, device and inode both. There the line also goes without its
// time stamp, since the journal stamps every line itself. On a terminal, in
// a pipe or a file the lines are unchanged.
// The few messages lanvoyd writes to standard error before it ends (a usage
// error, a refused --server, another copy running) carry the mark where
// standard error is that stream.
#pragma once

#include "console/WarningLines.h"

// Whether nFd is the stream that JOURNAL_STREAM names.
bool IsJournalStream(int nFd);

// The mark that makes journald take a line as a warning.
inline constexpr char JOURNAL_WARNING_PREFIX[] = "<4>";

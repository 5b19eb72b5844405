// Which log lines reach the system journal as warnings. journald reads a
// service's standard output as a stream of lines and takes a leading "<N>"
// as the line's syslog priority; lines without one get the service's
// default (info). The relay marks with "<4>" (warning) every line that says
// something did not work, was refused, or that requests cannot be relayed:
// the socket and broadcast errors of the start, the settings file's read and
// write errors, a settings file named at start that does not exist, a file
// without the key or with an address that is refused,
// the start with no server address, the address cleared, and the count of
// log lines dropped, the metrics endpoint that could not listen, and a server that has stopped
// answering. A line is one of those when its
// text (after the time stamp) is one of those texts with its arguments filled in; the relayed
// datagrams' lines never are, whatever the client labels in them hold.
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

#include <string>
#include <string_view>

// True for the text of a line that is to be a warning.
bool IsWarningText(const std::string& strText);

// The same for a whole log line "[time stamp] text".
bool IsWarningLine(const std::string& strLine);

// The text of a log line "[time stamp] text"; a line without the stamp as
// it is.
std::string_view LineText(std::string_view strLine);

// Whether nFd is the stream that JOURNAL_STREAM names.
bool IsJournalStream(int nFd);

// The mark that makes journald take a line as a warning.
inline constexpr char JOURNAL_WARNING_PREFIX[] = "<4>";

// Which log lines say that something did not work, was refused, or that
// requests cannot be relayed: the socket and broadcast errors of the start,
// the settings file's read and write errors, a settings file named at start
// that does not exist, a file without the key or with an address that is
// refused, the start with no server address, the address cleared, a host
// name that does not resolve, the count of log lines dropped, and a server
// that has stopped answering. The
// headless relays give those lines a higher rank where their log has ranks
// (the journal's warning mark, the event log's warning type).
//
// A line is one of those when its text (after the time stamp) is one of
// those texts with its arguments filled in; the relayed datagrams' lines
// never are, whatever the client labels in them hold.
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

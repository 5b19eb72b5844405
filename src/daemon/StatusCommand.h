// lanvoyd --status: asks a running relay for its status over the control
// channel (ControlServer.h) and prints it: the address in service, the
// settings file, the status line, the counts by the metrics page's names and
// the last log lines, in the user's language (CommandLineTexts.h).
//
// The places are tried in order (ControlSocketCandidates in ControlClient.h:
// a lanvoyd of this user's, then the service's); with a settings file given, only a relay
// that reports that file counts. The exit status follows `systemctl
// status` and the LSB's status actions: 0 when a relay answered, 3 when
// none runs (no socket, or nobody listening at it), 4 when the status
// cannot be had: permission denied (the socket's mode or the relay refused
// this user) or a relay that gave no status in time. 4 rather than 3 for a
// refusal, because a relay may well run there: "not running" would be a
// wrong answer to a user who only lacks the right to ask.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

inline constexpr int STATUS_EXIT_RUNNING = 0;
inline constexpr int STATUS_EXIT_NOT_RUNNING = 3;
inline constexpr int STATUS_EXIT_UNKNOWN = 4;

// strConfig: the settings file the relay must use; empty for any.
// nTimeoutMs bounds each place's exchange.
int RunStatusCommand(const std::vector<std::string>& vPaths, const std::string& strConfig,
                     FILE* pOut, FILE* pErr, int nTimeoutMs = 5000);

// The service manager's notify protocol, as systemd speaks it, without
// libsystemd (which has no static library): one datagram of
// newline-separated KEY=VALUE lines to the Unix socket that NOTIFY_SOCKET
// names, a leading '@' naming one in the abstract namespace. The manager
// learns the sender from the credentials that the kernel attaches, so none
// are sent. The watchdog's interval comes from WATCHDOG_USEC, meant for this
// process only when WATCHDOG_PID is unset or names it.
//
// Both read the environment on every call, so a test may change it between
// calls.
#pragma once

#include <cstdint>
#include <string>

// True when a notify socket is named (NOTIFY_SOCKET set and not empty).
bool HasNotifySocket();

// Sends strMessage as one datagram, without waiting: where the manager's
// queue is full the message is lost. False where no socket is named, the
// name is not one a Unix socket can have, or the send fails; the relay
// carries on either way.
bool SendServiceNotification(const std::string& strMessage);

// The watchdog interval the manager asks of this process, in microseconds;
// 0 where it asks for none.
uint64_t ServiceWatchdogUsec();

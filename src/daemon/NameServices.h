// The C library's name services (host, user and group look-ups) in a
// statically linked lanvoyd, the router downloads'. glibc serves a look-up
// from the sources that /etc/nsswitch.conf names; "files" and "dns" are
// built into it, any other (systemd's, mDNS, LDAP) is a shared library that
// it loads at the first look-up. A static program cannot host such a
// library: on a Debian host whose nsswitch.conf says "group: files
// systemd", the control socket's group look-up loaded libnss_systemd and
// ended lanvoyd with a segmentation fault at every start.
#pragma once

// In a static build, limits the look-ups to the built-in sources: hosts
// from /etc/hosts and DNS, users and groups from /etc/passwd and
// /etc/group. Elsewhere it does nothing, and nsswitch.conf holds.
// Call before the first look-up.
void KeepNameServicesBuiltIn();

// Who holds the relay's ports, where the answer is a Lanvoy relay: before
// lanvoyd --server stores its address, it looks whether another relay (the
// service, most often, run by its own user, so that the instance marker of
// the caller does not see it) has UDP 9920 or 9921 bound in this network
// namespace. The address could not go into service then, and storing it
// into the caller's own file would only mislead; the caller says who holds
// the ports and how to reach it instead.
//
// The sockets are found in /proc/net/udp (this network namespace's), their
// holder by the socket's inode among the descriptors in /proc/PID/fd, which
// root may read for every process and any other user for its own; its name
// in /proc/PID/comm; and its unit in /proc/PID/cgroup. A holder that cannot
// be told counts as none: the start then goes on as before and its endpoint
// lines say what failed.
#pragma once

#include <string>
#include <vector>

struct CPortHolder {
    long long nPid = 0;
    std::string strName;    // the program's name, as the kernel keeps it
    bool bService = false;  // it runs in the unit lanvoyd.service
};

// The inodes of the sockets bound to local port nPort in /proc/net/udp text.
std::vector<unsigned long> SocketInodesOnPort(const std::string& strProcNetUdp, int nPort);

// Whether a process's /proc/PID/cgroup text puts it into the unit pszUnit
// (one line's path ends in "/lanvoyd.service", with cgroup v1 or v2).
bool IsInUnit(const std::string& strCgroup, const char* pszUnit);

// Whether a program's name is one of the Lanvoy relays' (lanvoyd, lanvoy).
bool IsLanvoyProgramName(const std::string& strName);

// Looks for a Lanvoy relay other than this process that holds UDP 9920 or
// 9921 here; true and *pHolder filled when one is found.
bool FindLanvoyPortHolder(CPortHolder* pHolder);

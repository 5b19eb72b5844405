#include "daemon/PortHolder.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "relay/RelayConstants.h"

namespace {

std::string ReadProcFile(const std::string& strPath) {
    std::ifstream in(strPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool IsDigits(const char* psz) {
    if (*psz == '\0') {
        return false;
    }
    for (; *psz != '\0'; ++psz) {
        if (*psz < '0' || *psz > '9') {
            return false;
        }
    }
    return true;
}

// Whether one of the process's descriptors is one of the sockets.
bool HoldsSocket(const std::string& strPid, const std::vector<unsigned long>& vInodes) {
    const std::string strFdDir = "/proc/" + strPid + "/fd";
    DIR* pDir = opendir(strFdDir.c_str());
    if (pDir == nullptr) {
        return false;  // gone, or another user's
    }
    bool bHolds = false;
    while (const dirent* pEnt = readdir(pDir)) {
        char aLink[64];
        const std::string strFd = strFdDir + "/" + pEnt->d_name;
        const ssize_t n = readlink(strFd.c_str(), aLink, sizeof aLink - 1);
        if (n <= 0) {
            continue;
        }
        aLink[n] = '\0';
        unsigned long nInode = 0;
        if (std::sscanf(aLink, "socket:[%lu]", &nInode) != 1) {
            continue;
        }
        for (unsigned long nWanted : vInodes) {
            bHolds = bHolds || nInode == nWanted;
        }
        if (bHolds) {
            break;
        }
    }
    closedir(pDir);
    return bHolds;
}

}  // namespace

std::vector<unsigned long> SocketInodesOnPort(const std::string& strProcNetUdp, int nPort) {
    std::vector<unsigned long> vInodes;
    std::istringstream lines(strProcNetUdp);
    std::string strLine;
    std::getline(lines, strLine);  // the header
    while (std::getline(lines, strLine)) {
        // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ..."
        std::istringstream fields(strLine);
        std::string aField[10];
        for (std::string& strField : aField) {
            fields >> strField;
        }
        const size_t nColon = aField[1].find(':');
        if (aField[9].empty() || nColon == std::string::npos) {
            continue;
        }
        char* pEnd = nullptr;
        const long nLocalPort = std::strtol(aField[1].c_str() + nColon + 1, &pEnd, 16);
        if (*pEnd != '\0' || nLocalPort != nPort) {
            continue;
        }
        const unsigned long nInode = std::strtoul(aField[9].c_str(), &pEnd, 10);
        if (*pEnd == '\0' && nInode != 0) {
            vInodes.push_back(nInode);
        }
    }
    return vInodes;
}

bool IsInUnit(const std::string& strCgroup, const char* pszUnit) {
    const std::string strTail = std::string("/") + pszUnit;
    std::istringstream lines(strCgroup);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        // "ID:CONTROLLERS:PATH"; the path may hold more below the unit.
        const size_t nPath = strLine.find(':', strLine.find(':') + 1);
        if (nPath == std::string::npos) {
            continue;
        }
        const std::string strPath = strLine.substr(nPath + 1) + "/";
        if (strPath.find(strTail + "/") != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool IsLanvoyProgramName(const std::string& strName) {
    return strName == "lanvoyd" || strName == "lanvoy";
}

bool FindLanvoyPortHolder(CPortHolder* pHolder) {
    const std::string strUdp = ReadProcFile("/proc/net/udp");
    std::vector<unsigned long> vInodes = SocketInodesOnPort(strUdp, CLIENT_PORT);
    for (unsigned long nInode : SocketInodesOnPort(strUdp, SERVER_PORT)) {
        vInodes.push_back(nInode);
    }
    if (vInodes.empty()) {
        return false;
    }
    DIR* pProc = opendir("/proc");
    if (pProc == nullptr) {
        return false;
    }
    const std::string strSelf = std::to_string(getpid());
    bool bFound = false;
    while (const dirent* pEnt = readdir(pProc)) {
        if (!IsDigits(pEnt->d_name) || pEnt->d_name == strSelf) {
            continue;
        }
        const std::string strPid = pEnt->d_name;
        std::string strName = ReadProcFile("/proc/" + strPid + "/comm");
        while (!strName.empty() && strName.back() == '\n') {
            strName.pop_back();
        }
        if (!IsLanvoyProgramName(strName) || !HoldsSocket(strPid, vInodes)) {
            continue;
        }
        pHolder->nPid = std::atoll(strPid.c_str());
        pHolder->strName = strName;
        pHolder->bService =
            IsInUnit(ReadProcFile("/proc/" + strPid + "/cgroup"), "lanvoyd.service");
        bFound = true;
        break;
    }
    closedir(pProc);
    return bFound;
}

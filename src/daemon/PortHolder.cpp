#include "daemon/PortHolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "relay/RelayConstants.h"

namespace {

// The whole file; empty where it cannot be read. Plain reads, not a file
// stream: the streams would bring the C++ locale machinery into the static
// program (about 0.4 MB) for these few small files.
std::string ReadProcFile(const std::string& strPath) {
    std::string strText;
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return strText;
    }
    char aBuf[4096];
    for (;;) {
        const ssize_t n = read(fd, aBuf, sizeof aBuf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        strText.append(aBuf, static_cast<size_t>(n));
    }
    close(fd);
    return strText;
}

// The lines of a text, without their line feeds; a last line without one
// counts too.
std::vector<std::string> SplitLines(const std::string& strText) {
    std::vector<std::string> vLines;
    for (size_t nStart = 0; nStart < strText.size();) {
        size_t nEnd = strText.find('\n', nStart);
        if (nEnd == std::string::npos) {
            nEnd = strText.size();
        }
        vLines.push_back(strText.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    return vLines;
}

// The first nMax fields of a line, as separated by blanks (missing ones
// empty).
std::vector<std::string> SplitFields(const std::string& strLine, size_t nMax) {
    static const char kBlanks[] = " \t\r\v\f";
    std::vector<std::string> vFields(nMax);
    size_t nPos = 0;
    for (std::string& strField : vFields) {
        const size_t nStart = strLine.find_first_not_of(kBlanks, nPos);
        if (nStart == std::string::npos) {
            break;
        }
        const size_t nEnd = std::min(strLine.find_first_of(kBlanks, nStart), strLine.size());
        strField = strLine.substr(nStart, nEnd - nStart);
        nPos = nEnd;
    }
    return vFields;
}

// The inode of a descriptor's link text "socket:[INODE]"; 0 for anything
// else.
unsigned long SocketInodeOfLink(const char* pszLink) {
    static const char kPrefix[] = "socket:[";
    if (std::strncmp(pszLink, kPrefix, sizeof kPrefix - 1) != 0) {
        return 0;
    }
    const char* pszDigits = pszLink + sizeof kPrefix - 1;
    if (*pszDigits < '0' || *pszDigits > '9') {
        return 0;
    }
    char* pEnd = nullptr;
    const unsigned long nInode = std::strtoul(pszDigits, &pEnd, 10);
    return std::strcmp(pEnd, "]") == 0 ? nInode : 0;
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
        const unsigned long nInode = SocketInodeOfLink(aLink);
        if (nInode == 0) {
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
    const std::vector<std::string> vLines = SplitLines(strProcNetUdp);
    // The first line is the header.
    for (size_t nLine = 1; nLine < vLines.size(); ++nLine) {
        // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ..."
        const std::vector<std::string> aField = SplitFields(vLines[nLine], 10);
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
    for (const std::string& strLine : SplitLines(strCgroup)) {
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

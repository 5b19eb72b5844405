#include "daemon/NotifySocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// A decimal number with nothing else around it; false for anything else.
bool ParseDecimal(const char* psz, uint64_t* pValue) {
    if (psz == nullptr || *psz == '\0') {
        return false;
    }
    uint64_t n = 0;
    for (const char* p = psz; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        const uint64_t nDigit = static_cast<uint64_t>(*p - '0');
        if (n > (UINT64_MAX - nDigit) / 10) {
            return false;
        }
        n = n * 10 + nDigit;
    }
    *pValue = n;
    return true;
}

}  // namespace

bool HasNotifySocket() {
    const char* psz = std::getenv("NOTIFY_SOCKET");
    return psz != nullptr && psz[0] != '\0';
}

bool SendServiceNotification(const std::string& strMessage) {
    const char* psz = std::getenv("NOTIFY_SOCKET");
    if (psz == nullptr || (psz[0] != '/' && psz[0] != '@')) {
        return false;
    }
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const size_t nName = std::strlen(psz);
    // A path needs room for its terminating NUL; an abstract name has none.
    if (nName < 2 || nName > sizeof sa.sun_path - (psz[0] == '/' ? 1 : 0)) {
        return false;
    }
    std::memcpy(sa.sun_path, psz, nName);
    if (psz[0] == '@') {
        sa.sun_path[0] = '\0';
    }
    const socklen_t nLen =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + nName + (psz[0] == '/' ? 1 : 0));
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    ssize_t nSent;
    do {
        // Never waits: a manager that stopped reading must not stop the
        // relay's loop (the message is lost instead, and the relay goes on).
        nSent = sendto(fd, strMessage.data(), strMessage.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                       reinterpret_cast<const sockaddr*>(&sa), nLen);
    } while (nSent < 0 && errno == EINTR);
    close(fd);
    return nSent == static_cast<ssize_t>(strMessage.size());
}

uint64_t ServiceWatchdogUsec() {
    uint64_t nUsec = 0;
    if (!ParseDecimal(std::getenv("WATCHDOG_USEC"), &nUsec)) {
        return 0;
    }
    const char* pszPid = std::getenv("WATCHDOG_PID");
    if (pszPid != nullptr && pszPid[0] != '\0') {
        uint64_t nPid = 0;
        if (!ParseDecimal(pszPid, &nPid) || nPid != static_cast<uint64_t>(getpid())) {
            return 0;
        }
    }
    return nUsec;
}

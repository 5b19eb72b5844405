#include "console/StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

bool OpenClosedStandardStreams() {
    bool bAll = true;
    for (int nFd = 0; nFd <= 2; ++nFd) {
        if (fcntl(nFd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number, which is nFd once those below it are open.
        const int nNull = open("/dev/null", O_RDWR);
        if (nNull < 0) {
            bAll = false;
            continue;
        }
        if (nNull != nFd) {
            const bool bMoved = dup2(nNull, nFd) == nFd;
            close(nNull);
            bAll = bAll && bMoved;
        }
    }
    return bAll;
}

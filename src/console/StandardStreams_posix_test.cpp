// Each way of starting with standard streams closed, in a child process
// whose descriptors the test may close.
#include "console/StandardStreams.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

// Runs in the child with the descriptors of nClosedMask (bit n: fd n)
// closed; 0 when all is as it should be, else the first check that failed.
int CheckInChild(unsigned nClosedMask) {
    struct stat stNull;
    if (stat("/dev/null", &stNull) != 0) {
        return 10;
    }
    // Each open one is made a file of its own, to tell it apart afterwards.
    struct stat aBefore[3];
    for (int nFd = 0; nFd <= 2; ++nFd) {
        if ((nClosedMask & (1u << nFd)) != 0) {
            close(nFd);
        } else if (fstat(nFd, &aBefore[nFd]) != 0) {
            return 11;
        }
    }
    if (!OpenClosedStandardStreams()) {
        return 12;
    }
    for (int nFd = 0; nFd <= 2; ++nFd) {
        struct stat st;
        if (fstat(nFd, &st) != 0) {
            return 20 + nFd;
        }
        const bool bClosed = (nClosedMask & (1u << nFd)) != 0;
        if (bClosed ? !SameFile(st, stNull) : !SameFile(st, aBefore[nFd])) {
            return 30 + nFd;
        }
    }
    // What the program opens next keeps clear of the three.
    int aPair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, aPair) != 0 || aPair[0] <= 2 || aPair[1] <= 2) {
        return 40;
    }
    // A write to a filled standard output goes nowhere and does not fail.
    if ((nClosedMask & 2u) != 0 && write(1, "\n", 1) != 1) {
        return 41;
    }
    return 0;
}

TEST(StandardStreamsTest, EveryClosedStreamIsFilledAndTheOpenOnesAreKept) {
    // Every combination of the three, none closed included.
    for (unsigned nMask = 0; nMask < 8; ++nMask) {
        const pid_t nPid = fork();
        ASSERT_GE(nPid, 0);
        if (nPid == 0) {
            // Open ones of our own in place of the test runner's, which
            // may be shared with its output.
            int aPipe[2];
            if (pipe(aPipe) != 0) {
                _exit(9);
            }
            for (int nFd = 0; nFd <= 2; ++nFd) {
                dup2(nFd == 0 ? aPipe[0] : aPipe[1], nFd);
            }
            _exit(CheckInChild(nMask));
        }
        int nStatus = 0;
        ASSERT_EQ(waitpid(nPid, &nStatus, 0), nPid);
        ASSERT_TRUE(WIFEXITED(nStatus));
        EXPECT_EQ(WEXITSTATUS(nStatus), 0) << "closed mask " << nMask;
    }
}

}  // namespace

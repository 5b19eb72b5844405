/*
 * Compares the device and inode of a descriptor with the pair in JOURNAL_STREAM; an unset or
 * unparsable variable, or a descriptor that fstat refuses, counts as no match.
 */
#include "daemon/LogPriority.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

bool IsJournalStream(int nFd) {
    const char* pszStream = std::getenv("JOURNAL_STREAM");
    if (pszStream == nullptr) {
        return false;
    }
    unsigned long long nDev = 0;
    unsigned long long nIno = 0;
    if (std::sscanf(pszStream, "%llu:%llu", &nDev, &nIno) != 2) {
        return false;
    }
    struct stat st;
    return fstat(nFd, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == nDev &&
           static_cast<unsigned long long>(st.st_ino) == nIno;
}

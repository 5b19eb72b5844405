/*
 * Makes two socket pairs, names one end of the first in JOURNAL_STREAM and checks that this
 * descriptor matches only while the variable holds both its numbers.
 */
#include "daemon/LogPriority.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

TEST(LogPriorityTest, OnlyTheStreamThatJournalStreamNamesIsTheJournal) {
    int aJournal[2];
    int aOther[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, aJournal), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, aOther), 0);
    struct stat st;
    ASSERT_EQ(fstat(aJournal[0], &st), 0);
    const std::string strValue = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);

    // A test run started as a service may inherit the variable, so the unset case has to clear it
    // first.
    unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(IsJournalStream(aJournal[0]));
    setenv("JOURNAL_STREAM", strValue.c_str(), 1);
    EXPECT_TRUE(IsJournalStream(aJournal[0]));
    EXPECT_FALSE(IsJournalStream(aOther[0]));
    // fstat fails on -1, so a bad descriptor is no match even while the variable is well formed.
    EXPECT_FALSE(IsJournalStream(-1));
    // Device and inode both: a stream with the same inode number on
    // another device is not the journal's, nor another inode on its device.
    for (const std::string& strNear :
         {std::to_string(st.st_dev + 1) + ":" + std::to_string(st.st_ino),
          std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1)}) {
        setenv("JOURNAL_STREAM", strNear.c_str(), 1);
        EXPECT_FALSE(IsJournalStream(aJournal[0])) << strNear;
    }
    // sscanf converts no number here, so its result is not 2 and the inode is never compared.
    setenv("JOURNAL_STREAM", "garbage", 1);
    EXPECT_FALSE(IsJournalStream(aJournal[0]));
    unsetenv("JOURNAL_STREAM");
    for (int fd : {aJournal[0], aJournal[1], aOther[0], aOther[1]}) {
        close(fd);
    }
}

}  // namespace

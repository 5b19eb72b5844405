// The marker against Qt's lock file, which earlier versions of both programs
// took it with: a window and a lanvoyd of different versions must still see
// each other, whichever holds it.
#include <gtest/gtest.h>

#include <QLockFile>
#include <QString>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "linux/InstanceMarker.h"

namespace {

class InstanceMarkerQtTest : public ::testing::Test {
protected:
    void SetUp() override {
        char aDir[] = "/tmp/lanvoy-marker-qt-XXXXXX";
        ASSERT_NE(mkdtemp(aDir), nullptr);
        m_strDir = aDir;
        setenv("XDG_RUNTIME_DIR", m_strDir.c_str(), 1);
        m_strPath = QString::fromStdString(InstanceMarkerPath());
        ASSERT_FALSE(m_strPath.isEmpty());
    }
    void TearDown() override {
        if (m_pidChild > 0) {
            kill(m_pidChild, SIGKILL);
            waitpid(m_pidChild, nullptr, 0);
        }
        unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(m_strDir);
    }
    // Runs fnTake in a child that then waits to be killed; true once the
    // child says it holds the marker.
    template <typename Fn>
    bool ChildHolds(Fn fnTake) {
        int aPipe[2];
        EXPECT_EQ(pipe(aPipe), 0);
        m_pidChild = fork();
        if (m_pidChild == 0) {
            close(aPipe[0]);
            const char ch = fnTake() ? '1' : '0';
            [[maybe_unused]] const ssize_t n = write(aPipe[1], &ch, 1);
            pause();
            _exit(0);
        }
        close(aPipe[1]);
        char ch = '0';
        const bool bHeld = read(aPipe[0], &ch, 1) == 1 && ch == '1';
        close(aPipe[0]);
        return bHeld;
    }

    std::string m_strDir;
    QString m_strPath;
    pid_t m_pidChild = -1;
};

TEST_F(InstanceMarkerQtTest, QtsLockFileSeesTheMarkerTaken) {
    ASSERT_TRUE(ChildHolds([] { return AcquireInstanceMarker() == EInstanceMarker::FIRST_COPY; }));
    QLockFile lock(m_strPath);
    lock.setStaleLockTime(0);
    EXPECT_FALSE(lock.tryLock(0));
    EXPECT_EQ(lock.error(), QLockFile::LockFailedError);
    qint64 nPid = 0;
    QString strHost;
    QString strApp;
    ASSERT_TRUE(lock.getLockInfo(&nPid, &strHost, &strApp));
    EXPECT_EQ(nPid, m_pidChild);
}

TEST_F(InstanceMarkerQtTest, TheMarkerSeesQtsLockFileTaken) {
    const QString strPath = m_strPath;
    ASSERT_TRUE(ChildHolds([strPath] {
        auto* pLock = new QLockFile(strPath);  // held until the child dies
        pLock->setStaleLockTime(0);
        return pLock->tryLock(0);
    }));
    const pid_t pidHolder = m_pidChild;
    const pid_t pid = fork();
    if (pid == 0) {
        CInstanceHolder holder;
        const bool bSeen = AcquireInstanceMarker(&holder) == EInstanceMarker::ANOTHER_RUNNING &&
                           holder.nPid == pidHolder;
        _exit(bSeen ? 0 : 1);
    }
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
}

TEST_F(InstanceMarkerQtTest, AMarkerLeftByAKilledHolderIsQtsToTake) {
    ASSERT_TRUE(ChildHolds([] { return AcquireInstanceMarker() == EInstanceMarker::FIRST_COPY; }));
    kill(m_pidChild, SIGKILL);
    waitpid(m_pidChild, nullptr, 0);
    m_pidChild = -1;
    QLockFile lock(m_strPath);
    lock.setStaleLockTime(0);
    EXPECT_TRUE(lock.tryLock(0));
}

}  // namespace

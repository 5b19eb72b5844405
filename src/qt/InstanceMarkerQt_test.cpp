// The marker against Qt's lock file, which earlier versions of both programs
// took it with: a window and a lanvoyd of different versions must still see
// each other, whichever holds it.
#include <gtest/gtest.h>

#include <QLockFile>
#include <QString>

#include <sys/wait.h>
#include <unistd.h>

#include "linux/InstanceMarker.h"
#include "linux/RuntimeDirFixture_test.h"

namespace {

class InstanceMarkerQtTest : public CRuntimeDirFixture {
protected:
    void SetUp() override {
        CRuntimeDirFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        m_strPath = QString::fromStdString(InstanceMarkerPath());
        ASSERT_FALSE(m_strPath.isEmpty());
    }

    QString m_strPath;
};

TEST_F(InstanceMarkerQtTest, QtsLockFileSeesTheMarkerTaken) {
    const pid_t pidHolder =
        HoldInChild([] { return AcquireInstanceMarker() == EInstanceMarker::FIRST_COPY; });
    ASSERT_GT(pidHolder, 0);
    QLockFile lock(m_strPath);
    lock.setStaleLockTime(0);
    EXPECT_FALSE(lock.tryLock(0));
    EXPECT_EQ(lock.error(), QLockFile::LockFailedError);
    qint64 nPid = 0;
    QString strHost;
    QString strApp;
    ASSERT_TRUE(lock.getLockInfo(&nPid, &strHost, &strApp));
    EXPECT_EQ(nPid, pidHolder);
}

TEST_F(InstanceMarkerQtTest, TheMarkerSeesQtsLockFileTaken) {
    const QString strPath = m_strPath;
    const pid_t pidHolder = HoldInChild([strPath] {
        auto* pLock = new QLockFile(strPath);  // held until the child dies
        pLock->setStaleLockTime(0);
        return pLock->tryLock(0);
    });
    ASSERT_GT(pidHolder, 0);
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
    const pid_t pidHolder =
        HoldInChild([] { return AcquireInstanceMarker() == EInstanceMarker::FIRST_COPY; });
    ASSERT_GT(pidHolder, 0);
    Kill(pidHolder);
    QLockFile lock(m_strPath);
    lock.setStaleLockTime(0);
    EXPECT_TRUE(lock.tryLock(0));
}

}  // namespace

// The settings writer under a system call filter such as a service unit's
// SystemCallFilter=~@privileged, which covers fchown: the filter here is
// installed with seccomp in a child process, as systemd installs it.
#include "settings/FileIO.h"
#include "settings/UnderEmulator_test.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

namespace {

#if defined(__x86_64__)
constexpr uint32_t AUDIT_ARCH_HERE = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t AUDIT_ARCH_HERE = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t AUDIT_ARCH_HERE = 0;
#endif

// Makes every owner-changing call of this process end in nAction.
bool FilterOwnerCalls(uint32_t nAction) {
    std::vector<long> vCalls = {__NR_fchown, __NR_fchownat};
#ifdef __NR_chown
    vCalls.push_back(__NR_chown);
#endif
#ifdef __NR_lchown
    vCalls.push_back(__NR_lchown);
#endif
    std::vector<sock_filter> vProg;
    vProg.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    vProg.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_HERE, 1, 0));
    vProg.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    vProg.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (long nCall : vCalls) {
        vProg.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nCall), 0, 1));
        vProg.push_back(BPF_STMT(BPF_RET | BPF_K, nAction));
    }
    vProg.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog prog{static_cast<unsigned short>(vProg.size()), vProg.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// Runs ReplaceFileContents in a child under the filter; its wait status.
int ReplaceUnderFilter(uint32_t nAction, const std::string& strPath, const std::string& strData) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!FilterOwnerCalls(nAction)) {
            _exit(3);
        }
        _exit(ReplaceFileContents(strPath, strData) == 0 ? 0 : 4);
    }
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    return nStatus;
}

std::string ReadAll(const std::string& strPath) {
    std::string strData;
    EXPECT_EQ(ReadWholeFile(strPath, 4096, &strData), 0u);
    return strData;
}

// The names in the directory besides the settings file.
std::vector<std::string> Others(const std::string& strDir) {
    std::vector<std::string> vNames;
    DIR* pDir = opendir(strDir.c_str());
    while (dirent* pEnt = readdir(pDir)) {
        const std::string strName = pEnt->d_name;
        if (strName != "." && strName != ".." && strName != "lanvoy.ini") {
            vNames.push_back(strName);
        }
    }
    closedir(pDir);
    return vNames;
}

class ReplaceUnderFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (AUDIT_ARCH_HERE == 0) {
            GTEST_SKIP() << "no seccomp filter for this architecture in the test";
        }
        if (const char* pEmulator = TestEmulator()) {
            GTEST_SKIP() << pEmulator << " has no seccomp filters";
        }
        char aDir[] = "/tmp/lanvoy-fileio-XXXXXX";
        ASSERT_NE(mkdtemp(aDir), nullptr);
        m_strDir = aDir;
        m_strPath = m_strDir + "/lanvoy.ini";
        ASSERT_EQ(ReplaceFileContents(m_strPath, "[Config]\nSiteServerIP=1.1.1.1\n"), 0u);
    }
    void TearDown() override {
        if (!m_strDir.empty()) {
            unlink(m_strPath.c_str());
            for (const std::string& strName : Others(m_strDir)) {
                unlink((m_strDir + "/" + strName).c_str());
            }
            rmdir(m_strDir.c_str());
        }
    }
    std::string m_strDir;
    std::string m_strPath;
};

// The file is the writer's own: no owner change is called for, so a filter
// that kills for one never fires.
TEST_F(ReplaceUnderFilterTest, AnOwnFileIsReplacedWithoutChangingItsOwner) {
    const int nStatus =
        ReplaceUnderFilter(SECCOMP_RET_KILL_PROCESS, m_strPath, "[Config]\nSiteServerIP=2.2.2.2\n");
    ASSERT_TRUE(WIFEXITED(nStatus)) << "killed by signal " << WTERMSIG(nStatus);
    EXPECT_EQ(WEXITSTATUS(nStatus), 0);
    EXPECT_EQ(ReadAll(m_strPath), "[Config]\nSiteServerIP=2.2.2.2\n");
    EXPECT_EQ(Others(m_strDir), std::vector<std::string>{});
}

// Root replacing another user's file keeps that owner; where a filter
// refuses the change, the new contents are still stored.
TEST_F(ReplaceUnderFilterTest, AnotherUsersFileKeepsItsOwnerWhereThatIsAllowed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand the file to another user";
    }
    ASSERT_EQ(chown(m_strPath.c_str(), 65534, 65534), 0);
    ASSERT_EQ(ReplaceFileContents(m_strPath, "[Config]\nSiteServerIP=3.3.3.3\n"), 0u);
    struct stat st;
    ASSERT_EQ(stat(m_strPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);

    const int nStatus = ReplaceUnderFilter(SECCOMP_RET_ERRNO | EPERM, m_strPath,
                                           "[Config]\nSiteServerIP=4.4.4.4\n");
    ASSERT_TRUE(WIFEXITED(nStatus)) << "killed by signal " << WTERMSIG(nStatus);
    EXPECT_EQ(WEXITSTATUS(nStatus), 0);
    EXPECT_EQ(ReadAll(m_strPath), "[Config]\nSiteServerIP=4.4.4.4\n");
    EXPECT_EQ(Others(m_strDir), std::vector<std::string>{});
}

}  // namespace

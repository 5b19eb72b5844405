// The settings writer under a system call filter such as a service unit's
// SystemCallFilter=~@privileged, which covers fchown: the filter here is
// installed with seccomp in a child process, as systemd installs it. And
// root's write into a folder that another user owns, while that user swaps
// names in it as fast as the kernel lets them.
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
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <string>
#include <vector>

#include "settings/IniFile.h"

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

// The race: root stores an address into a settings file in a folder that an
// ordinary user owns (lanvoyd --config FILE --set-server ADDRESS), again and
// again, while that user, in a child process, swaps with RENAME_EXCHANGE
// (a) the settings file with a link to a file only root may read, and (b)
// the folder itself with a link to a folder only root may enter. Whatever
// the order of events, root must never read the secret into a file the
// user can have, never write into the root-only folder, and never leave a
// temporary file anywhere.
namespace fs = std::filesystem;

constexpr uid_t RACE_UID = 65534;
constexpr gid_t RACE_GID = 65534;
constexpr int RACE_ROUNDS = 3000;
constexpr auto RACE_TIME = std::chrono::seconds(6);
constexpr char RACE_SECRET[] = "# root's own secret 6f1c9a\n";
constexpr char RACE_ROOT_INI[] = "[Config]\nSiteServerIP=9.9.9.9\n";
constexpr char RACE_USER_INI[] = "[Config]\nSiteServerIP=1.1.1.1\n# the user's own line\n";

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A swapper: from now on nobody, until killed or out of time; it swaps the
// file and the link beside it, or the folder and the link beside that.
// fdFolder is the real folder, whichever name it has at the moment; fdUser
// the user's folder that holds it.
[[noreturn]] void SwapNamesForEver(int fdUser, int fdFolder, bool bFolder) {
    if (setgroups(0, nullptr) != 0 || setgid(RACE_GID) != 0 || setuid(RACE_UID) != 0) {
        _exit(3);
    }
    const auto tEnd = std::chrono::steady_clock::now() + RACE_TIME + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < tEnd) {
        if (!bFolder) {
            syscall(SYS_renameat2, fdFolder, "lanvoy.ini", fdFolder, "bait", 2 /* EXCHANGE */);
        } else {
            syscall(SYS_renameat2, fdUser, "d", fdUser, "swap", 2 /* EXCHANGE */);
        }
    }
    _exit(0);
}

class SettingsWriteRaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to write as root into another user's folder";
        }
        char aDir[] = "/tmp/lanvoy-race-XXXXXX";
        ASSERT_NE(mkdtemp(aDir), nullptr);
        m_base = aDir;
        ASSERT_EQ(chmod(aDir, 0755), 0);
        std::ofstream(m_base / "secret") << RACE_SECRET;
        ASSERT_EQ(chmod((m_base / "secret").c_str(), 0600), 0);
        ASSERT_EQ(mkdir((m_base / "rootdir").c_str(), 0700), 0);
        std::ofstream(m_base / "rootdir" / "lanvoy.ini") << RACE_ROOT_INI;

        const fs::path user = m_base / "user";
        ASSERT_EQ(mkdir(user.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((user / "d").c_str(), 0755), 0);
        std::ofstream(user / "d" / "lanvoy.ini") << RACE_USER_INI;
        fs::create_symlink(m_base / "secret", user / "d" / "bait");
        fs::create_symlink(m_base / "rootdir", user / "swap");
        for (const fs::path& p :
             {user, user / "d", user / "d" / "lanvoy.ini", user / "d" / "bait", user / "swap"}) {
            ASSERT_EQ(lchown(p.c_str(), RACE_UID, RACE_GID), 0) << p;
        }
    }
    void TearDown() override {
        for (pid_t pid : m_aPids) {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        if (!m_base.empty()) {
            fs::remove_all(m_base);
        }
    }

    fs::path m_base;
    pid_t m_aPids[2] = {-1, -1};
};

TEST_F(SettingsWriteRaceTest, SwappedNamesTurnNeitherTheReadNorTheWriteElsewhere) {
    const fs::path user = m_base / "user";
    const int fdUser = open(user.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int fdFolder = open((user / "d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fdUser, 0);
    ASSERT_GE(fdFolder, 0);
    for (int i = 0; i < 2; ++i) {
        m_aPids[i] = fork();
        ASSERT_GE(m_aPids[i], 0);
        if (m_aPids[i] == 0) {
            SwapNamesForEver(fdUser, fdFolder, i == 1);
        }
    }
    close(fdUser);
    close(fdFolder);
    const std::string strPath = (user / "d" / "lanvoy.ini").string();
    int nStored = 0;
    int nRounds = 0;
    const auto tEnd = std::chrono::steady_clock::now() + RACE_TIME;
    while (nRounds < RACE_ROUNDS && std::chrono::steady_clock::now() < tEnd) {
        const std::string strIP =
            "198.19." + std::to_string(nRounds / 250) + "." + std::to_string(nRounds % 250);
        nStored += CIniFile(strPath).WriteString("Config", "SiteServerIP", strIP) == 0 ? 1 : 0;
        ++nRounds;
    }
    for (pid_t& pid : m_aPids) {
        int nStatus = 0;
        ASSERT_EQ(waitpid(pid, &nStatus, WNOHANG), 0) << "a swapper ended early";
        kill(pid, SIGKILL);
        waitpid(pid, &nStatus, 0);
        pid = -1;
    }
    std::printf("%d rounds, %d stored\n", nRounds, nStored);
    EXPECT_GT(nStored, 0) << "not one store got through: the race proves nothing";

    // (a) The secret stays where it was, as it was, and nothing else holds it.
    EXPECT_EQ(Slurp(m_base / "secret"), RACE_SECRET);
    struct stat st;
    ASSERT_EQ(lstat((m_base / "secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // (b) The root-only folder holds its file, unchanged, and nothing else.
    std::vector<std::string> vRootDir;
    for (const fs::directory_entry& e : fs::directory_iterator(m_base / "rootdir")) {
        vRootDir.push_back(e.path().filename().string());
    }
    EXPECT_EQ(vRootDir, std::vector<std::string>{"lanvoy.ini"});
    EXPECT_EQ(Slurp(m_base / "rootdir" / "lanvoy.ini"), RACE_ROOT_INI);
    // (c) Nowhere a temporary file, and in the user's tree no file with the secret.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(m_base)) {
        SCOPED_TRACE(e.path().string());
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos);
        if (e.path() != m_base / "secret" && e.is_regular_file() && !e.is_symlink()) {
            EXPECT_EQ(Slurp(e.path()).find(RACE_SECRET), std::string::npos);
        }
    }
}

}  // namespace

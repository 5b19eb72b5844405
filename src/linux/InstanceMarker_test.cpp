// Where the single-instance marker may live: never a directory that another
// user made or can write, and none at all rather than a shared one.
#include "linux/InstanceMarker.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "linux/RuntimeDirFixture_test.h"

namespace {

namespace fs = std::filesystem;

class InstanceMarkerDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        char aDir[] = "/tmp/lanvoy-marker-test-XXXXXX";
        ASSERT_NE(mkdtemp(aDir), nullptr);
        m_strDir = aDir;
    }
    void TearDown() override { fs::remove_all(m_strDir); }

    // A directory under the test's own, with the given mode and owner
    // (-1: this user's).
    std::string Make(const char* pszName, mode_t nMode, uid_t nOwner = static_cast<uid_t>(-1)) {
        const std::string strPath = m_strDir + "/" + pszName;
        EXPECT_EQ(mkdir(strPath.c_str(), 0700), 0) << strPath;
        if (nOwner != static_cast<uid_t>(-1)) {
            EXPECT_EQ(chown(strPath.c_str(), nOwner, nOwner), 0) << strPath;
        }
        EXPECT_EQ(chmod(strPath.c_str(), nMode), 0) << strPath;
        return strPath;
    }

    std::string m_strDir;
};

TEST_F(InstanceMarkerDirTest, OnlyADirectoryOfThisUsersAloneIsPrivate) {
    EXPECT_TRUE(IsPrivateDirectory(Make("own", 0700)));
    for (mode_t nMode : {0750, 0705, 0770, 0777, 01777, 0710}) {
        const std::string strName = "mode-" + std::to_string(nMode);
        EXPECT_FALSE(IsPrivateDirectory(Make(strName.c_str(), nMode))) << std::oct << nMode;
    }
    fs::create_symlink(m_strDir + "/own", m_strDir + "/link");
    EXPECT_FALSE(IsPrivateDirectory(m_strDir + "/link"));
    EXPECT_FALSE(IsPrivateDirectory(m_strDir + "/missing"));
    EXPECT_FALSE(IsPrivateDirectory(""));
    const std::string strFile = m_strDir + "/file";
    fclose(fopen(strFile.c_str(), "w"));
    chmod(strFile.c_str(), 0600);
    EXPECT_FALSE(IsPrivateDirectory(strFile));
    if (geteuid() == 0) {
        EXPECT_FALSE(IsPrivateDirectory(Make("theirs", 0700, 65534)));
    }
}

TEST_F(InstanceMarkerDirTest, TheFirstPrivatePlaceElseOurOwnTemporaryDirectory) {
    const std::string strRuntime = Make("runtime", 0700);
    const std::string strRunUser = Make("run-user", 0700);
    const std::string strOpen = Make("open", 0755);
    const std::string strTmpOwn = m_strDir + "/lanvoy-own";

    EXPECT_EQ(ChooseInstanceMarkerDir(strRuntime, strRunUser, strTmpOwn), strRuntime);
    EXPECT_EQ(ChooseInstanceMarkerDir("", strRunUser, strTmpOwn), strRunUser);
    EXPECT_EQ(ChooseInstanceMarkerDir(strOpen, strRunUser, strTmpOwn), strRunUser);
    EXPECT_FALSE(fs::exists(strTmpOwn));
    // Made 0700 when missing, and taken as it is the next time.
    EXPECT_EQ(ChooseInstanceMarkerDir(strOpen, m_strDir + "/absent", strTmpOwn), strTmpOwn);
    struct stat st;
    ASSERT_EQ(lstat(strTmpOwn.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(ChooseInstanceMarkerDir("", "", strTmpOwn), strTmpOwn);
    EXPECT_EQ(ChooseInstanceMarkerDir("", "", ""), "");
}

// Another user made the fallback first, or put a link there: no marker
// rather than theirs, and their directory is left as it was.
TEST_F(InstanceMarkerDirTest, AFallbackThatAnotherUserPlantedIsNotUsed) {
    const std::string strOwn = Make("own", 0700);
    const std::string strLink = m_strDir + "/lanvoy-link";
    fs::create_symlink(strOwn, strLink);
    EXPECT_EQ(ChooseInstanceMarkerDir("", "", strLink), "");
    EXPECT_EQ(ChooseInstanceMarkerDir("", "", Make("lanvoy-open", 0777)), "");
    if (geteuid() != 0) {
        GTEST_SKIP() << "making another user's directory needs root";
    }
    const std::string strTheirs = Make("lanvoy-theirs", 0700, 65534);
    EXPECT_EQ(ChooseInstanceMarkerDir("", "", strTheirs), "");
    struct stat st;
    ASSERT_EQ(lstat(strTheirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

}  // namespace

namespace {

// The marker itself, taken in child processes (a process that holds it holds
// it for good): the holder's lines, a second start that sees the holder, and
// a file left by a holder that was killed.
class InstanceMarkerTest : public CRuntimeDirFixture {
protected:
    // A child that takes the marker (and leaves the headless note when
    // asked), then waits to be killed; its pid once it holds the marker, or
    // -1.
    pid_t Holder(bool bHeadless) {
        return HoldInChild([bHeadless] {
            return AcquireInstanceMarker() == EInstanceMarker::FIRST_COPY &&
                   (!bHeadless || MarkInstanceHeadless());
        });
    }
    // What a second start in another child process sees.
    struct CSeen {
        EInstanceMarker eMarker = EInstanceMarker::UNAVAILABLE;
        CInstanceHolder holder;
    };
    CSeen SecondStart() {
        int aPipe[2];
        EXPECT_EQ(pipe(aPipe), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(aPipe[0]);
            CSeen seen;
            seen.eMarker = AcquireInstanceMarker(&seen.holder);
            [[maybe_unused]] const ssize_t n = write(aPipe[1], &seen, sizeof seen);
            _exit(0);
        }
        close(aPipe[1]);
        CSeen seen;
        EXPECT_EQ(read(aPipe[0], &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
        close(aPipe[0]);
        waitpid(pid, nullptr, 0);
        return seen;
    }
    std::vector<std::string> MarkerLines() {
        std::ifstream in(InstanceMarkerPath());
        std::vector<std::string> v;
        for (std::string str; std::getline(in, str);) {
            v.push_back(str);
        }
        return v;
    }
};

TEST_F(InstanceMarkerTest, TheHolderWritesItsFiveLines) {
    const pid_t pid = Holder(false);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(InstanceMarkerPath(), m_strDir + "/CorvaleLanvoyForSiteServer.lock");
    const std::vector<std::string> v = MarkerLines();
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[0], std::to_string(pid));
    const std::string strExe = fs::read_symlink("/proc/self/exe").filename().string();
    EXPECT_EQ(v[1], strExe);
    char aHost[256] = {};
    gethostname(aHost, sizeof aHost - 1);
    EXPECT_EQ(v[2], aHost);
    std::string strBoot;
    std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), strBoot);
    EXPECT_EQ(v[4], strBoot);
}

TEST_F(InstanceMarkerTest, ASecondStartSeesTheHolderAndWhetherItIsHeadless) {
    for (bool bHeadless : {false, true}) {
        SCOPED_TRACE(bHeadless ? "headless holder" : "window holder");
        const pid_t pid = Holder(bHeadless);
        ASSERT_GT(pid, 0);
        const CSeen seen = SecondStart();
        EXPECT_EQ(seen.eMarker, EInstanceMarker::ANOTHER_RUNNING);
        EXPECT_EQ(seen.holder.nPid, pid);
        EXPECT_EQ(seen.holder.bHeadless, bHeadless);
        Kill(pid);
    }
}

TEST_F(InstanceMarkerTest, AFileLeftByAKilledHolderIsTakenOverAtOnce) {
    const pid_t pid = Holder(true);
    ASSERT_GT(pid, 0);
    Kill(pid);
    ASSERT_TRUE(fs::exists(InstanceMarkerPath()));
    const pid_t pidNext = Holder(false);
    EXPECT_GT(pidNext, 0);
    EXPECT_EQ(MarkerLines().at(0), std::to_string(pidNext));
    // A file that nobody locks, whatever it says, names nobody.
    Kill(pidNext);
    std::ofstream(InstanceMarkerPath()) << "1\ninit\nhost\nid\nboot\n";
    EXPECT_GT(Holder(false), 0);
}

TEST_F(InstanceMarkerTest, ALinkInPlaceOfTheFileIsNeverFollowed) {
    const std::string strTarget = m_strDir + "/elsewhere";
    fs::create_symlink(strTarget, InstanceMarkerPath());
    EXPECT_EQ(SecondStart().eMarker, EInstanceMarker::UNAVAILABLE);
    EXPECT_FALSE(fs::exists(strTarget));
}

}  // namespace

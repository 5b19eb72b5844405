// Where the single-instance marker may live: never a directory that another
// user made or can write, and none at all rather than a shared one.
#include "qt/InstanceLock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

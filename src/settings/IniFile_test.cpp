#include "settings/IniFile.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "settings/FileIO.h"
#include "settings/TempDir_test.h"

namespace {

namespace fs = std::filesystem;

class IniFileTest : public CTempDirTest {
protected:
    void SetUp() override {
        CTempDirTest::SetUp();
        m_strPath = (m_dir / "lanvoy.ini").string();
    }

    static void Put(const std::string& strPath, const std::string& strData) {
        std::ofstream(strPath, std::ios::binary) << strData;
    }
    static std::string Get(const std::string& strPath) {
        std::ifstream in(strPath, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    size_t EntriesInDir() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(m_dir), {}));
    }

    std::string m_strPath;
};

TEST_F(IniFileTest, MissingFileReadsEmptyAndTheFirstWriteCreatesIt) {
    CIniFile ini(m_strPath);
    EXPECT_EQ(ini.ReadString("Config", "SiteServerIP"), "");
    EXPECT_EQ(ini.WriteString("Config", "SiteServerIP", "198.19.0.10"), 0u);
#ifdef _WIN32
    EXPECT_EQ(Get(m_strPath), "[Config]\r\nSiteServerIP=198.19.0.10\r\n");
#else
    EXPECT_EQ(Get(m_strPath), "[Config]\nSiteServerIP=198.19.0.10\n");
#endif
    EXPECT_EQ(CIniFile(m_strPath).ReadString("Config", "SiteServerIP"), "198.19.0.10");
    EXPECT_EQ(EntriesInDir(), 1u);  // no temporary file left behind
}

TEST_F(IniFileTest, OtherSectionsKeysAndCommentsSurviveAWrite) {
    const std::string strBefore =
        "; written by hand\r\n[Display]\r\nFont=Song\r\n\r\n[Config]\r\nSiteServerIP=1.1.1.1\r\n"
        "Extra=keep me\r\n# trailing remark\r\n";
    Put(m_strPath, strBefore);
    EXPECT_EQ(CIniFile(m_strPath).WriteString("Config", "SiteServerIP", "2.2.2.2"), 0u);
    std::string strExpected = strBefore;
    strExpected.replace(strExpected.find("1.1.1.1"), 7, "2.2.2.2");
    EXPECT_EQ(Get(m_strPath), strExpected);
}

TEST_F(IniFileTest, ValuesAreReadAsTheyAreUpToTheLimit) {
    Put(m_strPath, "[Config]\nSiteServerIP=" + std::string(400, 'x') + "\nEmpty=\n");
    CIniFile ini(m_strPath);
    EXPECT_EQ(ini.ReadString("Config", "SiteServerIP"), std::string(INI_VALUE_MAX_BYTES, 'x'));
    EXPECT_EQ(ini.ReadString("Config", "Empty"), "");
    EXPECT_EQ(ini.ReadString("Config", "Missing"), "");
    EXPECT_EQ(ini.ReadString("Nowhere", "SiteServerIP"), "");
}

TEST_F(IniFileTest, UntrustworthyFilesReadEmptyWithoutHanging) {
    // A directory, a pipe with no writer, a file over the size limit.
    fs::create_directory(m_strPath);
    EXPECT_EQ(CIniFile(m_strPath).ReadString("Config", "SiteServerIP"), "");
    fs::remove(m_strPath);
#ifndef _WIN32
    ASSERT_EQ(mkfifo(m_strPath.c_str(), 0600), 0);
    EXPECT_EQ(CIniFile(m_strPath).ReadString("Config", "SiteServerIP"), "");
    fs::remove(m_strPath);
#endif
    Put(m_strPath, "[Config]\nSiteServerIP=1.2.3.4\n" + std::string(SETTINGS_FILE_MAX_BYTES, ';'));
    EXPECT_EQ(CIniFile(m_strPath).ReadString("Config", "SiteServerIP"), "");
    // A huge unreadable file is not overwritten by a write either.
#ifdef _WIN32
    EXPECT_EQ(CIniFile(m_strPath).WriteString("Config", "SiteServerIP", "5.5.5.5"),
              static_cast<uint32_t>(ERROR_FILE_TOO_LARGE));
#else
    EXPECT_EQ(CIniFile(m_strPath).WriteString("Config", "SiteServerIP", "5.5.5.5"),
              static_cast<uint32_t>(EFBIG));
#endif
}

TEST_F(IniFileTest, WritesThatCannotSucceedReturnTheSystemsCode) {
    // The directory is a regular file.
    Put((m_dir / "notadir").string(), "x");
    const std::string strUnder = (m_dir / "notadir" / "lanvoy.ini").string();
#ifdef _WIN32
    const uint32_t nNotDir = ERROR_PATH_NOT_FOUND, nIsDir = ERROR_DIRECTORY;
#else
    const uint32_t nNotDir = ENOTDIR, nIsDir = EISDIR;
#endif
    EXPECT_EQ(CIniFile(strUnder).WriteString("Config", "SiteServerIP", "1.2.3.4"), nNotDir);
    // The settings path is a directory.
    fs::create_directory(m_strPath);
    EXPECT_EQ(CIniFile(m_strPath).WriteString("Config", "SiteServerIP", "1.2.3.4"), nIsDir);
    EXPECT_TRUE(fs::is_directory(m_strPath));
    EXPECT_FALSE(SystemErrorText(nNotDir).empty());
}

#ifndef _WIN32

TEST_F(IniFileTest, WriteFailingHalfwayLeavesTheOldFileExactlyAsItWas) {
    const std::string strOld = "[Config]\nSiteServerIP=1.1.1.1\n" + std::string(100, ';') + "\n";
    Put(m_strPath, strOld);
    // In a child: a file size limit below the new file's size makes the write itself fail.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{16, 16};
        setrlimit(RLIMIT_FSIZE, &lim);
        const uint32_t nErr = CIniFile(m_strPath).WriteString("Config", "SiteServerIP", "2.2.2.2");
        _exit(nErr == EFBIG ? 0 : 1);
    }
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 0) << "the write did not report EFBIG";
    EXPECT_EQ(Get(m_strPath), strOld);
    EXPECT_EQ(EntriesInDir(), 1u);
}

TEST_F(IniFileTest, PermissionsAndSymbolicLinksAreKept) {
    const std::string strReal = (m_dir / "real.ini").string();
    Put(strReal, "[Config]\nSiteServerIP=1.1.1.1\n");
    ASSERT_EQ(chmod(strReal.c_str(), 0640), 0);
    fs::create_symlink("real.ini", m_strPath);

    EXPECT_EQ(CIniFile(m_strPath).WriteString("Config", "SiteServerIP", "2.2.2.2"), 0u);
    EXPECT_TRUE(fs::is_symlink(m_strPath));
    EXPECT_EQ(Get(strReal), "[Config]\nSiteServerIP=2.2.2.2\n");
    struct stat st;
    ASSERT_EQ(stat(strReal.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Set-id bits are never copied to the new file.
    ASSERT_EQ(chmod(strReal.c_str(), 06755), 0);
    EXPECT_EQ(CIniFile(m_strPath).WriteString("Config", "SiteServerIP", "2.2.2.3"), 0u);
    ASSERT_EQ(stat(strReal.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // A link whose target does not exist yet creates the target.
    const std::string strDangling = (m_dir / "dangling.ini").string();
    fs::create_symlink("later.ini", strDangling);
    EXPECT_EQ(CIniFile(strDangling).WriteString("Config", "SiteServerIP", "3.3.3.3"), 0u);
    EXPECT_TRUE(fs::is_symlink(strDangling));
    EXPECT_EQ(Get((m_dir / "later.ini").string()), "[Config]\nSiteServerIP=3.3.3.3\n");
}

// Links that another user could have planted or may swap are not followed:
// the store fails with its own code and nothing on either side of the link
// changes. Each case builds a folder "open" (its owner and mode given) that
// holds the path's link, and a folder "safe" (root's or ours, 0700) with
// the link's target, a file only its owner may read, or no file at all.
struct CPlantedLinkCase {
    const char* pszName;
    uid_t nOpenOwner;  // -1: this process's user
    mode_t nOpenMode;
    uid_t nLinkOwner;  // -1: this process's user
    bool bTargetExists;
    const char* pszPath;  // under m_dir; "open/lanvoy.ini" is the link
};

constexpr uid_t OURS = static_cast<uid_t>(-1);
constexpr uid_t NOBODY = 65534;

const CPlantedLinkCase kPlantedLinkCases[] = {
    {"another user's link in their sticky world-writable folder", NOBODY, 01777, NOBODY, true,
     "open/lanvoy.ini"},
    {"a dangling link there", NOBODY, 01777, NOBODY, false, "open/lanvoy.ini"},
    {"our own link in a world-writable folder", OURS, 01777, OURS, true, "open/lanvoy.ini"},
    {"our own link in a group-writable folder", OURS, 0775, OURS, true, "open/lanvoy.ini"},
    {"our link in another user's folder", NOBODY, 0755, OURS, true, "open/lanvoy.ini"},
    {"another user's link in our own folder", OURS, 0755, NOBODY, true, "open/lanvoy.ini"},
    {"a link among the folders of the path", OURS, 01777, OURS, false, "open/dir/lanvoy.ini"},
};

TEST_F(IniFileTest, LinksAnotherUserCouldHavePlantedAreNotFollowed) {
    const std::string strOld = "# root's own\n[Other]\nkey=1\n";
    for (const CPlantedLinkCase& c : kPlantedLinkCases) {
        SCOPED_TRACE(c.pszName);
        const bool bNeedsOtherUser = c.nOpenOwner != OURS || c.nLinkOwner != OURS;
        if (bNeedsOtherUser && geteuid() != 0) {
            std::printf("skipped \"%s\": making another user's files needs root\n", c.pszName);
            continue;
        }
        const fs::path open = m_dir / "open";
        const fs::path safe = m_dir / "safe";
        fs::remove_all(open);
        fs::remove_all(safe);
        ASSERT_EQ(mkdir(safe.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
        const std::string strTarget = (safe / "secret.ini").string();
        if (c.bTargetExists) {
            Put(strTarget, strOld);
            ASSERT_EQ(chmod(strTarget.c_str(), 0600), 0);
        }
        // The link (or, for a link among the folders, "open/dir" -> "safe").
        const bool bFolderLink = std::string(c.pszPath) == "open/dir/lanvoy.ini";
        const fs::path link = bFolderLink ? open / "dir" : open / "lanvoy.ini";
        fs::create_symlink(bFolderLink ? safe : fs::path(strTarget), link);
        if (c.nLinkOwner != OURS) {
            ASSERT_EQ(lchown(link.c_str(), c.nLinkOwner, c.nLinkOwner), 0);
        }
        if (c.nOpenOwner != OURS) {
            ASSERT_EQ(chown(open.c_str(), c.nOpenOwner, c.nOpenOwner), 0);
        }
        ASSERT_EQ(chmod(open.c_str(), c.nOpenMode), 0);

        const std::string strPath = (m_dir / c.pszPath).string();
        EXPECT_EQ(CheckLinksOnPath(strPath), FILE_ERROR_UNTRUSTED_LINK);
        EXPECT_EQ(CIniFile(strPath).WriteString("Config", "SiteServerIP", "6.6.6.6"),
                  FILE_ERROR_UNTRUSTED_LINK);

        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), bFolderLink ? safe : fs::path(strTarget));
        // Nothing created or changed on either side: the target keeps its
        // bytes, and the folders hold what they held.
        if (c.bTargetExists) {
            EXPECT_EQ(Get(strTarget), strOld);
            struct stat st;
            ASSERT_EQ(stat(strTarget.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(safe), {}), c.bTargetExists ? 1 : 0);
        EXPECT_EQ(std::distance(fs::directory_iterator(open), {}), 1);
    }
    fs::remove_all(m_dir / "open");
}

// The links that this user or root made in folders nobody else can write are
// followed, in the folders of the path as at its end.
TEST_F(IniFileTest, TrustedLinksAmongTheFoldersAreFollowed) {
    const fs::path real = m_dir / "real";
    ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
    fs::create_symlink("real", m_dir / "alias");
    fs::create_symlink("../real/target.ini", real / "lanvoy.ini");
    const std::string strPath = (m_dir / "alias" / "lanvoy.ini").string();
    EXPECT_EQ(CheckLinksOnPath(strPath), 0u);
    EXPECT_EQ(CIniFile(strPath).WriteString("Config", "SiteServerIP", "2.2.2.2"), 0u);
    EXPECT_EQ(Get((real / "target.ini").string()), "[Config]\nSiteServerIP=2.2.2.2\n");
    EXPECT_TRUE(fs::is_symlink(real / "lanvoy.ini"));
}

#endif  // !_WIN32

TEST_F(IniFileTest, ValuesCannotWriteLinesOfTheirOwn) {
    CIniFile ini(m_strPath);
    EXPECT_NE(ini.WriteString("Config", "SiteServerIP", "1.2.3.4\n[Evil]\nx=1"), 0u);
    EXPECT_NE(ini.WriteString("Con]fig", "SiteServerIP", "1.2.3.4"), 0u);
    EXPECT_FALSE(fs::exists(m_strPath));
}

}  // namespace

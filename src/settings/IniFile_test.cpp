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

    // A link whose target does not exist yet creates the target.
    const std::string strDangling = (m_dir / "dangling.ini").string();
    fs::create_symlink("later.ini", strDangling);
    EXPECT_EQ(CIniFile(strDangling).WriteString("Config", "SiteServerIP", "3.3.3.3"), 0u);
    EXPECT_TRUE(fs::is_symlink(strDangling));
    EXPECT_EQ(Get((m_dir / "later.ini").string()), "[Config]\nSiteServerIP=3.3.3.3\n");
}

#endif  // !_WIN32

TEST_F(IniFileTest, ValuesCannotWriteLinesOfTheirOwn) {
    CIniFile ini(m_strPath);
    EXPECT_NE(ini.WriteString("Config", "SiteServerIP", "1.2.3.4\n[Evil]\nx=1"), 0u);
    EXPECT_NE(ini.WriteString("Con]fig", "SiteServerIP", "1.2.3.4"), 0u);
    EXPECT_FALSE(fs::exists(m_strPath));
}

}  // namespace

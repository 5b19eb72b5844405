#include "settings/ModulePath.h"
#include "settings/UnderEmulator_test.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// One path with the rules to read it by. strDir keeps its trailing separator, and strBase is the
// file name without its last extension.
struct PathCase {
    const char* pszName;
    std::string strPath;
    const char* pszSep;
    LeadByteFn fnLead;
    std::string strDir;
    std::string strBase;
};

class ModulePathRuleTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(ModulePathRuleTest, DirectoryAndBaseName) {
    const PathCase& c = GetParam();
    const CPathRules rules{c.pszSep, c.fnLead};
    EXPECT_EQ(DirOf(c.strPath, rules), c.strDir);
    EXPECT_EQ(ModuleBaseNameOf(c.strPath, "", rules), c.strBase);
    EXPECT_EQ(ModuleBaseNameOf(c.strPath, ".ini", rules), c.strBase + ".ini");
}

// Some literals are split after \x2E because a hex escape takes in all hex digits that follow, and
// the 'e' of "exe" or a 'b' would be one. The names become part of the test names, so they must be
// unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModulePathRuleTest,
    ::testing::Values(
        PathCase{"Windows", "C:\\Tools\\relay.exe", "\\", NoLeadBytes, "C:\\Tools\\", "relay"},
        PathCase{"SeveralDots", "C:\\Tools\\relay.old.exe", "\\", NoLeadBytes, "C:\\Tools\\",
                 "relay.old"},
        PathCase{"DotInDirectory", "C:\\a.b\\relay.exe", "\\", NoLeadBytes, "C:\\a.b\\", "relay"},
        PathCase{"NoSeparator", "relay.exe", "\\", NoLeadBytes, "", "relay"},
        // Code page 936: the trail byte 0x5C of a double-byte character is no separator.
        PathCase{"Cp936TrailBackslashInDirectory", "C:\\\xB9\xA4\x81\x5C\\relay.exe", "\\",
                 IsCodePage936LeadByte, "C:\\\xB9\xA4\x81\x5C\\", "relay"},
        PathCase{"Cp936TrailBackslashInName", "C:\\T\\\x81\x5C.exe", "\\", IsCodePage936LeadByte,
                 "C:\\T\\", "\x81\x5C"},
        PathCase{"Cp936TrailBackslashReadAsSingleBytes", "C:\\T\\\x81\x5C.exe", "\\", NoLeadBytes,
                 "C:\\T\\\x81\\", ".exe"},
        // Nor is a trail byte 0x2E a dot: lead byte and the next byte are one character.
        PathCase{"Cp936TrailDot",
                 "C:\\T\\relay\x81\x2E"
                 "exe",
                 "\\", IsCodePage936LeadByte, "C:\\T\\",
                 "relay\x81\x2E"
                 "exe"},
        PathCase{"Cp936TrailDotThenRealDot",
                 "C:\\T\\a\x81\x2E"
                 "b.exe",
                 "\\", IsCodePage936LeadByte, "C:\\T\\",
                 "a\x81\x2E"
                 "b"},
        PathCase{"Cp936LeadByteAtTheEnd", "C:\\T\\x\x81", "\\", IsCodePage936LeadByte, "C:\\T\\",
                 "x\x81"},
        PathCase{"LinuxNoDot", "/usr/bin/lanvoy", "/", NoLeadBytes, "/usr/bin/", "lanvoy"},
        PathCase{"LinuxOnlyLeadingDot", "/opt/x/.lanvoy", "/", NoLeadBytes, "/opt/x/", ".lanvoy"},
        PathCase{"LinuxDotInDirectory", "/opt/a.b/lanvoy", "/", NoLeadBytes, "/opt/a.b/", "lanvoy"},
        PathCase{"LinuxUtf8", "/opt/中转/中转器.bin", "/", NoLeadBytes, "/opt/中转/", "中转器"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST(ModulePathTest, IniPathSitsBesideTheRunningExecutable) {
    std::string strExe;
    ASSERT_TRUE(GetExecutablePath(&strExe));
    // The expected parts are worked out with a plain byte search rather than with DirOf, so that
    // the test does not check the code against itself.
    const size_t nSep = strExe.find_last_of(PlatformPathRules().pszSeparators);
    ASSERT_NE(nSep, std::string::npos);
    const std::string strDir = strExe.substr(0, nSep + 1);
    std::string strName = strExe.substr(nSep + 1);
    // Only ".exe" is stripped here, so the expectation holds as long as the test program's name
    // has no other dot past its first byte.
    if (strName.size() > 4 && strName.substr(strName.size() - 4) == ".exe") {
        strName.resize(strName.size() - 4);
    }
    EXPECT_EQ(GetModuleDir(), strDir);
    EXPECT_EQ(GetModuleBaseName(""), strName);
    EXPECT_EQ(GetIniPath(".ini"), strDir + strName + ".ini");
}

#ifndef _WIN32

// Helper of LongExecutablePathIsReadWhole, run only by it: writes
// GetIniPath(".ini") to the file that LANVOY_WRITE_INI_PATH names.
TEST(ModulePathTest, DISABLED_ReportIniPath) {
    const char* pszOut = std::getenv("LANVOY_WRITE_INI_PATH");
    ASSERT_NE(pszOut, nullptr);
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the process exits.
    std::ofstream(pszOut) << GetIniPath(".ini");
}

TEST(ModulePathTest, LongExecutablePathIsReadWhole) {
    std::string strExe;
    ASSERT_TRUE(GetExecutablePath(&strExe));
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("lanvoy-longpath-" + std::to_string(getpid()));
    std::filesystem::path dir = root;
    while (dir.string().size() < 1500) {
        dir /= std::string(100, 'd');
    }
    std::filesystem::create_directories(dir);
    const std::filesystem::path copy = dir / "relay.bin";
    std::filesystem::copy_file(strExe, copy);
    const std::filesystem::path out = root / "out.txt";

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("LANVOY_WRITE_INI_PATH", out.c_str(), 1);
        // Under an emulator the copy is run through it, which then answers
        // /proc/self/exe with the copy's path as the kernel would.
        if (const char* pEmulator = TestEmulator()) {
            execlp(pEmulator, pEmulator, copy.c_str(), "--gtest_also_run_disabled_tests",
                   "--gtest_filter=ModulePathTest.DISABLED_ReportIniPath",
                   static_cast<char*>(nullptr));
        }
        execl(copy.c_str(), copy.c_str(), "--gtest_also_run_disabled_tests",
              "--gtest_filter=ModulePathTest.DISABLED_ReportIniPath", static_cast<char*>(nullptr));
        _exit(127);
    }
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    std::string strIni;
    std::getline(std::ifstream(out), strIni);
    std::filesystem::remove_all(root);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
    EXPECT_EQ(strIni, (dir / "relay.ini").string());
}

#endif  // !_WIN32

}  // namespace

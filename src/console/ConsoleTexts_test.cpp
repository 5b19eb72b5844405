#include "console/ConsoleTexts.h"

#include <gtest/gtest.h>

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#endif

#include "settings/FileIO.h"

namespace {

// The settings file's two failure lines, written out byte for byte: the path
// as it is (% signs and Chinese included) and the system's reason in brackets.
struct CSettingsLineCase {
    const char* pszPath;
    uint32_t nError;
    const char* pszWriteLine;
    const char* pszReadLine;
};

#ifdef _WIN32
// A code with the customer bit set, for which the system has no text: the
// reason is then our own "error N", the same on every Windows.
constexpr uint32_t NO_TEXT_ERROR = 0x20000001u;
const CSettingsLineCase kSettingsLineCases[] = {
    {"C:\\Lanvoy\\Lanvoy.ini", NO_TEXT_ERROR,
     "设置文件 C:\\Lanvoy\\Lanvoy.ini 写入出错 (error 536870913), 下次启动仍将使用原地址!",
     "设置文件 C:\\Lanvoy\\Lanvoy.ini 读取出错 (error 536870913), 继续使用原地址!"},
    {"C:\\%s%d\\Lanvoy.ini", NO_TEXT_ERROR,
     "设置文件 C:\\%s%d\\Lanvoy.ini 写入出错 (error 536870913), 下次启动仍将使用原地址!",
     "设置文件 C:\\%s%d\\Lanvoy.ini 读取出错 (error 536870913), 继续使用原地址!"},
};
#else
const CSettingsLineCase kSettingsLineCases[] = {
    {"/opt/lanvoy/lanvoy.ini", EROFS,
     "设置文件 /opt/lanvoy/lanvoy.ini 写入出错 (Read-only file system), 下次启动仍将使用原地址!",
     "设置文件 /opt/lanvoy/lanvoy.ini 读取出错 (Read-only file system), 继续使用原地址!"},
    {"/tmp/%s%d.ini", EACCES,
     "设置文件 /tmp/%s%d.ini 写入出错 (Permission denied), 下次启动仍将使用原地址!",
     "设置文件 /tmp/%s%d.ini 读取出错 (Permission denied), 继续使用原地址!"},
    {"/srv/中继/lanvoy.ini", ENOSPC,
     "设置文件 /srv/中继/lanvoy.ini 写入出错 (No space left on device), 下次启动仍将使用原地址!",
     "设置文件 /srv/中继/lanvoy.ini 读取出错 (No space left on device), 继续使用原地址!"},
};
#endif

TEST(ConsoleTextsTest, SettingsFailureLinesNameTheFileAndTheReason) {
    for (const CSettingsLineCase& c : kSettingsLineCases) {
        EXPECT_EQ(SettingsWriteFailedLine(c.pszPath, c.nError), c.pszWriteLine) << c.pszPath;
        EXPECT_EQ(SettingsReadFailedLine(c.pszPath, c.nError), c.pszReadLine) << c.pszPath;
    }
}

// A store refused because of a link another user could have planted says
// so in the write line, on every platform.
TEST(ConsoleTextsTest, AnUntrustedLinkIsTheWriteLinesReason) {
    EXPECT_EQ(SettingsWriteFailedLine("/tmp/lanvoy.ini", FILE_ERROR_UNTRUSTED_LINK),
              "设置文件 /tmp/lanvoy.ini 写入出错 (路径中的符号链接或其所在文件夹可被其他用户改动, "
              "未写入), 下次启动仍将使用原地址!");
}

#ifdef _WIN32
// The log lines name such a path as it is, whatever the ANSI code page
// (this runs once more in a Chinese locale, code page 936).
TEST(PathForLogTest, AFolderNameOutsideTheCodePageShowsInTheLogLine) {
    const std::string strPath = "C:\\中文\\Ελληνικά 😀\\Lanvoy.ini";
    EXPECT_EQ(SettingsWriteFailedLine(strPath, ERROR_ACCESS_DENIED)
                  .rfind("设置文件 C:\\中文\\Ελληνικά 😀\\Lanvoy.ini 写入出错 (", 0),
              0u);
    EXPECT_EQ(SettingsReadFailedLine(strPath, ERROR_ACCESS_DENIED)
                  .rfind("设置文件 C:\\中文\\Ελληνικά 😀\\Lanvoy.ini 读取出错 (", 0),
              0u);
}
#endif

}  // namespace

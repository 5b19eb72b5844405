#include "settings/SettingsPath.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>

namespace {

TEST(SettingsPathTest, PortableWhereWritableOrPresentElseTheUsersOwn) {
    const std::string strPortable = "/usr/bin/lanvoy.ini";
    const std::string strUser = "/home/op/.config/lanvoy/lanvoy.ini";
    EXPECT_EQ(ChooseSettingsPath(strPortable, true, false, strUser), strPortable);
    EXPECT_EQ(ChooseSettingsPath(strPortable, false, true, strUser), strPortable);
    EXPECT_EQ(ChooseSettingsPath(strPortable, true, true, strUser), strPortable);
    EXPECT_EQ(ChooseSettingsPath(strPortable, false, false, strUser), strUser);
    EXPECT_EQ(ChooseSettingsPath(strPortable, false, false, ""), strPortable);
}

#ifndef _WIN32
TEST(SettingsPathTest, UserPathFollowsXdgConfigHome) {
    const char* pszOld = std::getenv("XDG_CONFIG_HOME");
    const std::string strOld = pszOld ? pszOld : "";
    setenv("XDG_CONFIG_HOME", "/srv/cfg", 1);
    EXPECT_EQ(UserSettingsPath(), "/srv/cfg/lanvoy/lanvoy.ini");
    setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the rule says
    setenv("HOME", "/home/op", 1);
    EXPECT_EQ(UserSettingsPath(), "/home/op/.config/lanvoy/lanvoy.ini");
    if (pszOld) {
        setenv("XDG_CONFIG_HOME", strOld.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

TEST(SettingsPathTest, UnwritableProgramDirectoryUsesTheUsersFile) {
    // Root may write anywhere, so the unwritable directory here is one that
    // does not exist (the check is the same access test).
    setenv("XDG_CONFIG_HOME", "/srv/cfg", 1);
    EXPECT_EQ(SettingsPathFor("/nonexistent-lanvoy-dir/lanvoy.ini"), "/srv/cfg/lanvoy/lanvoy.ini");
    if (geteuid() != 0) {
        EXPECT_EQ(SettingsPathFor("/usr/bin/lanvoy.ini"), "/srv/cfg/lanvoy/lanvoy.ini");
    }
    const std::string strTmp = std::filesystem::temp_directory_path().string() + "/lanvoy.ini";
    EXPECT_EQ(SettingsPathFor(strTmp), strTmp);
}

TEST(SettingsPathTest, CreatesMissingDirectories) {
    const std::string strRoot = std::filesystem::temp_directory_path().string() + "/lanvoy-dirs-" +
                                std::to_string(getpid());
    EXPECT_EQ(CreateDirectories(strRoot + "/a/b/c"), 0u);
    EXPECT_TRUE(IsWritableDirectory(strRoot + "/a/b/c"));
    EXPECT_EQ(CreateDirectories(strRoot + "/a/b/c"), 0u);
    std::filesystem::remove_all(strRoot);
    EXPECT_NE(CreateDirectories("/proc/lanvoy/x"), 0u);
}

#endif  // !_WIN32

}  // namespace

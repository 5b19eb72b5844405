#include "settings/SettingsPath.h"

#include "settings/FileIO.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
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
    char aDir[] = "/tmp/lanvoy-own-XXXXXX";
    ASSERT_NE(mkdtemp(aDir), nullptr);
    const std::string strOwn = std::string(aDir) + "/lanvoy.ini";
    EXPECT_EQ(SettingsPathFor(strOwn), strOwn);
    rmdir(aDir);
}

// Root passes every write test, so the writable test alone would put the
// settings beside an installed program: /usr/bin/lanvoy.ini.
TEST(SettingsPathTest, AnInstalledProgramUsesTheFileBesideItOnlyIfThatExists) {
    setenv("XDG_CONFIG_HOME", "/srv/cfg", 1);
    const std::string strUser = "/srv/cfg/lanvoy/lanvoy.ini";
    for (const char* pszDir : {"/usr/bin/", "/usr/local/bin/", "/usr/sbin", "/opt/", "/bin"}) {
        EXPECT_TRUE(IsInstalledProgramDirectory(pszDir)) << pszDir;
    }
    EXPECT_EQ(SettingsPathFor("/usr/bin/lanvoy-absent-test.ini"), strUser);

    // A directory of someone else's, writable here (by root): the user's
    // own file, also where one beside the program is there already, as its
    // owner could have put it there or may swap it for a link.
    char aDir[] = "/tmp/lanvoy-theirs-XXXXXX";
    ASSERT_NE(mkdtemp(aDir), nullptr);
    const std::string strBeside = std::string(aDir) + "/lanvoy.ini";
    EXPECT_FALSE(IsInstalledProgramDirectory(aDir));
    if (geteuid() == 0) {
        ASSERT_EQ(chown(aDir, 65534, 65534), 0);
        EXPECT_TRUE(IsInstalledProgramDirectory(aDir));
        EXPECT_EQ(SettingsPathFor(strBeside), strUser);
        FILE* pFile = std::fopen(strBeside.c_str(), "w");
        ASSERT_NE(pFile, nullptr);
        std::fclose(pFile);
        EXPECT_EQ(SettingsPathFor(strBeside), strUser);
        unlink(strBeside.c_str());
    }
    rmdir(aDir);
}

// The file beside the program, present, in a folder of this user's own that
// others may write too, or as a link another user made: never used.
TEST(SettingsPathTest, APortableFileThatOthersCouldHavePlantedIsNotUsed) {
    setenv("XDG_CONFIG_HOME", "/srv/cfg", 1);
    const std::string strUser = "/srv/cfg/lanvoy/lanvoy.ini";
    char aDir[] = "/tmp/lanvoy-open-XXXXXX";
    ASSERT_NE(mkdtemp(aDir), nullptr);
    const std::string strBeside = std::string(aDir) + "/lanvoy.ini";
    FILE* pFile = std::fopen(strBeside.c_str(), "w");
    ASSERT_NE(pFile, nullptr);
    std::fclose(pFile);
    EXPECT_EQ(SettingsPathFor(strBeside), strBeside);  // 0700, ours
    for (mode_t nMode : {01777, 0777, 0770, 0730}) {
        ASSERT_EQ(chmod(aDir, nMode), 0);
        EXPECT_EQ(SettingsPathFor(strBeside), strUser) << std::oct << nMode;
    }
    ASSERT_EQ(chmod(aDir, 0755), 0);
    EXPECT_EQ(SettingsPathFor(strBeside), strBeside);
    if (geteuid() == 0) {
        // Another user's link in our folder, to a file of ours.
        const std::string strReal = std::string(aDir) + "/real.ini";
        ASSERT_EQ(rename(strBeside.c_str(), strReal.c_str()), 0);
        ASSERT_EQ(symlink("real.ini", strBeside.c_str()), 0);
        EXPECT_EQ(SettingsPathFor(strBeside), strBeside);
        ASSERT_EQ(lchown(strBeside.c_str(), 65534, 65534), 0);
        EXPECT_EQ(SettingsPathFor(strBeside), strUser);
        unlink(strReal.c_str());
    }
    unlink(strBeside.c_str());
    rmdir(aDir);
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

// Each folder is made in its parent as the walk opened it: a link that
// another user could have planted (or swapped in since a check) among the
// folders is refused, and nothing is made where it points.
TEST(SettingsPathTest, MissingDirectoriesAreNeverMadeThroughAPlantedLink) {
    char aDir[] = "/tmp/lanvoy-dirs-XXXXXX";
    ASSERT_NE(mkdtemp(aDir), nullptr);
    const std::string strRoot = aDir;
    ASSERT_EQ(mkdir((strRoot + "/safe").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((strRoot + "/open").c_str(), 0700), 0);
    ASSERT_EQ(chmod((strRoot + "/open").c_str(), 01777), 0);
    ASSERT_EQ(symlink((strRoot + "/safe").c_str(), (strRoot + "/open/dir").c_str()), 0);
    EXPECT_EQ(CreateDirectories(strRoot + "/open/dir/a/b"), FILE_ERROR_UNTRUSTED_LINK);
    EXPECT_FALSE(PathExists(strRoot + "/safe/a"));
    std::filesystem::remove_all(strRoot);
}

#endif  // !_WIN32

}  // namespace

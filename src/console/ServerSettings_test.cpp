#include "console/ServerSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "settings/FileIO.h"
#include "settings/TempDir_test.h"

namespace {

namespace fs = std::filesystem;

using ServerSettingsTest = CTempDirTest;

// The user's own settings directory does not exist before the first Apply.
TEST_F(ServerSettingsTest, FirstWriteMakesTheMissingDirectories) {
    const fs::path ini = m_dir / "cfg" / "lanvoy" / "lanvoy.ini";
    CIniServerSettings settings(ini.string());
    ASSERT_EQ(settings.WriteServerIP("198.19.0.10"), 0u);
    EXPECT_EQ(settings.ReadServerIP(), "198.19.0.10");
}

#ifndef _WIN32
// A backslash is part of a name on POSIX: a program called "relay\x" has
// its settings in "relay\x.ini" beside it, and writing them makes no
// directory "relay".
TEST_F(ServerSettingsTest, BackslashInTheFileNameMakesNoDirectory) {
    const fs::path ini = m_dir / "relay\\x.ini";
    CIniServerSettings settings(ini.string());
    ASSERT_EQ(settings.WriteServerIP("198.19.0.10"), 0u);
    EXPECT_TRUE(fs::is_regular_file(ini));
    EXPECT_FALSE(fs::exists(m_dir / "relay"));
    EXPECT_EQ(settings.ReadServerIP(), "198.19.0.10");
}

// A link among the folders, in a folder that others may write: the missing
// directories are not made through it, and nothing is written.
TEST_F(ServerSettingsTest, NoDirectoryIsMadeThroughAnUntrustedLink) {
    const fs::path open = m_dir / "open";
    const fs::path safe = m_dir / "safe";
    fs::create_directories(open);
    fs::create_directories(safe);
    fs::permissions(open, fs::perms::all | fs::perms::sticky_bit);
    fs::create_symlink(safe, open / "cfg");
    CIniServerSettings settings((open / "cfg" / "lanvoy" / "lanvoy.ini").string());
    EXPECT_EQ(settings.WriteServerIP("198.19.0.10"), FILE_ERROR_UNTRUSTED_LINK);
    EXPECT_TRUE(fs::is_empty(safe));
}
#endif

}  // namespace

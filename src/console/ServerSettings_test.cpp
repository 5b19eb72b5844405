#include "console/ServerSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
#endif

}  // namespace

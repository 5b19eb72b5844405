#include "console/ServerSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#else
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

class ServerSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() /
                 ("lanvoy-settings-" + std::to_string(Pid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }

    static long Pid() {
#ifdef _WIN32
        return static_cast<long>(GetCurrentProcessId());
#else
        return static_cast<long>(getpid());
#endif
    }

    fs::path m_root;
};

// The user's own settings directory does not exist before the first Apply.
TEST_F(ServerSettingsTest, FirstWriteMakesTheMissingDirectories) {
    const fs::path ini = m_root / "cfg" / "lanvoy" / "lanvoy.ini";
    CIniServerSettings settings(ini.string());
    ASSERT_EQ(settings.WriteServerIP("198.19.0.10"), 0u);
    EXPECT_EQ(settings.ReadServerIP(), "198.19.0.10");
}

#ifndef _WIN32
// A backslash is part of a name on POSIX: a program called "relay\x" has
// its settings in "relay\x.ini" beside it, and writing them makes no
// directory "relay".
TEST_F(ServerSettingsTest, BackslashInTheFileNameMakesNoDirectory) {
    const fs::path ini = m_root / "relay\\x.ini";
    CIniServerSettings settings(ini.string());
    ASSERT_EQ(settings.WriteServerIP("198.19.0.10"), 0u);
    EXPECT_TRUE(fs::is_regular_file(ini));
    EXPECT_FALSE(fs::exists(m_root / "relay"));
    EXPECT_EQ(settings.ReadServerIP(), "198.19.0.10");
}
#endif

}  // namespace

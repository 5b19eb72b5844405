// Where --set-server stores without --config, and what it says when it
// cannot.
#include "daemon/SetServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/CommandLineTexts.h"
#include "relay/Format.h"

namespace {

// The help names the service's file itself, so that it can be translated
// whole; it must be the file that --set-server writes.
TEST(SetServerTest, TheHelpNamesTheFileThatIsWritten) {
    EXPECT_NE(std::string(CLI_LANVOYD_HELP).find(LANVOYD_SERVICE_SETTINGS "\n"), std::string::npos);
}

TEST(SetServerTest, OnlyAnInstalledLanvoydWritesTheServicesFile) {
    setenv("XDG_CONFIG_HOME", "/srv/cfg", 1);
    for (const char* pszDir : {"/usr/sbin/", "/usr/local/sbin/", "/sbin/", "/opt/lanvoy/"}) {
        EXPECT_EQ(SetServerDefaultPath(pszDir), LANVOYD_SERVICE_SETTINGS) << pszDir;
    }
    // A build tree of the user's own: the file beside the program, the one
    // it reads itself without --config.
    char aDir[] = "/tmp/lanvoy-build-XXXXXX";
    ASSERT_NE(mkdtemp(aDir), nullptr);
    const std::string strDir = std::string(aDir) + "/";
    EXPECT_EQ(SetServerDefaultPath(strDir), strDir + "lanvoy.ini");
    // Somebody else's folder: the user's own file, as for the window.
    ASSERT_EQ(chmod(aDir, 0755), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(aDir, 65534, 65534), 0);
        EXPECT_EQ(SetServerDefaultPath(strDir), "/srv/cfg/lanvoy/lanvoy.ini");
    }
    rmdir(aDir);
    unsetenv("XDG_CONFIG_HOME");
}

TEST(SetServerTest, TheServicesOwnFileIsKnownByItsPath) {
    EXPECT_TRUE(IsServiceSettingsPath("/var/lib/lanvoy/lanvoy.ini"));
    EXPECT_FALSE(IsServiceSettingsPath("/var/lib/lanvoy/lanvoy.ini.bak"));
    EXPECT_FALSE(IsServiceSettingsPath("/etc/lanvoy/lanvoy.ini"));
}

// A failed store never reads as if an address were in service; lack of
// rights, where root would have them, says so.
TEST(SetServerTest, AFailedStoreSaysNothingChangedAndWhenRootIsNeeded) {
    const std::string strFile = LANVOYD_SERVICE_SETTINGS;
    const struct {
        uint32_t nError;
        bool bRoot;
        const char* pszText;
    } aCases[] = {
        {EACCES, false, CLI_STORE_NEEDS_ROOT}, {EPERM, false, CLI_STORE_NEEDS_ROOT},
        {EACCES, true, CLI_STORE_FAILED},      {ENOSPC, false, CLI_STORE_FAILED},
        {EROFS, false, CLI_STORE_FAILED},
    };
    for (const auto& c : aCases) {
        const std::string strText = StoreFailedText(strFile, c.nError, c.bRoot);
        EXPECT_EQ(strText, FormatText(c.pszText, strFile.c_str(), std::strerror(c.nError)))
            << c.nError << " " << c.bRoot;
        EXPECT_NE(strText.find("nothing was changed"), std::string::npos);
    }
}

}  // namespace

#include "console/ConsoleTexts.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "settings/FileIO.h"

namespace {

TEST(ConsoleTextsTest, SettingsWriteFailedLineNamesTheFileAndTheReason) {
    EXPECT_EQ(SettingsWriteFailedLine("/opt/lanvoy/lanvoy.ini", EROFS),
              "设置文件 /opt/lanvoy/lanvoy.ini 写入出错 (" + SystemErrorText(EROFS) +
                  "), 下次启动仍将使用原地址!");
    // A path with % signs is shown as it is.
    EXPECT_EQ(SettingsWriteFailedLine("/tmp/%s%d.ini", EROFS).find("/tmp/%s%d.ini"), 13u);
}

}  // namespace

#include "console/ControlLogTap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ControlLogTapTest, PassesLinesOnAndKeepsTheNewestAcrossTheListsBound) {
    CMemoryLogList list;
    CControlLogTap tap(&list);
    std::vector<std::string> vHeard;
    tap.SetListener([&](const std::string& strLine) { vHeard.push_back(strLine); });
    const int nLines = CONTROL_LOG_LINES_MAX + 5;
    for (int i = 0; i < nLines; ++i) {
        tap.AppendLine("line " + std::to_string(i));
        if (i == 100) {
            tap.ResetContent();  // the log's bound empties the list
        }
    }
    tap.PageDown();
    EXPECT_EQ(list.PageDowns(), 1);
    EXPECT_EQ(tap.GetCount(), list.GetCount());
    EXPECT_EQ(list.GetCount(), nLines - 101);
    EXPECT_EQ(vHeard.size(), static_cast<size_t>(nLines));
    EXPECT_EQ(tap.Total(), static_cast<uint64_t>(nLines));

    const std::vector<std::string> vLast = tap.LastLines(3);
    EXPECT_EQ(vLast, (std::vector<std::string>{"line 202", "line 203", "line 204"}));
    EXPECT_EQ(tap.LastLines(1000).size(), static_cast<size_t>(CONTROL_LOG_LINES_MAX));
    EXPECT_EQ(tap.LastLines(1000).front(), "line 5");
    EXPECT_EQ(tap.LinesSince(tap.Total() - 2), (std::vector<std::string>{"line 203", "line 204"}));
    EXPECT_TRUE(tap.LinesSince(tap.Total()).empty());
}

}  // namespace

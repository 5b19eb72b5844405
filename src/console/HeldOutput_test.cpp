// What a front end's view is handed, and when: held while the batch is open,
// at once otherwise; and the status text composed only when it is read.
#include "console/HeldOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/LogStream.h"
#include "relay/RelayConstants.h"

namespace {

// Records every call, in order, as a short text.
class CRecordingView : public IHeldOutputView {
public:
    int ShownLineCount() const override { return static_cast<int>(m_vShown.size()); }
    bool ClearLines() override {
        m_vShown.clear();
        m_vCalls.push_back("clear");
        return true;
    }
    void ShowLine(const std::string& strLine) override {
        m_vShown.push_back(strLine);
        m_vCalls.push_back("line " + strLine);
    }
    void ShowHeldLines(const std::vector<std::string>& vLines, size_t nLines, int nPages) override {
        std::string strCall = "held";
        for (size_t i = 0; i < nLines; ++i) {
            m_vShown.push_back(vLines[i]);
            strCall += " " + vLines[i];
        }
        m_vCalls.push_back(strCall + " +" + std::to_string(nPages));
    }
    void PageDown() override { m_vCalls.push_back("page"); }
    void ShowStatus(const std::string& strText) override {
        m_vCalls.push_back("status " + strText);
    }

    std::vector<std::string> m_vShown;
    std::vector<std::string> m_vCalls;
};

using Calls = std::vector<std::string>;

class HeldOutputTest : public ::testing::Test {
protected:
    HeldOutputTest() { m_output.SetBatch(&m_batch); }
    // A line as the activity log adds it.
    void Add(const std::string& strLine) {
        m_output.AppendLine(strLine);
        m_output.PageDown();
    }

    CRelayBatch m_batch;
    CRecordingView m_view;
    CHeldOutput m_output{&m_view};
};

TEST_F(HeldOutputTest, OutsideABatchEverythingReachesTheViewAtOnce) {
    Add("a");
    m_output.SetStatusCounts(3, 2);
    m_output.SetStatusText("x");
    EXPECT_EQ(m_view.m_vCalls,
              (Calls{"line a", "page", "status 客户包: 3 , 服务包: 2", "status x"}));
    EXPECT_FALSE(m_output.HasHeld());
}

TEST_F(HeldOutputTest, ABatchsLinesPagesAndLastStatusReachTheViewInOneShowing) {
    m_batch.Open();
    Add("a");
    m_output.SetStatusCounts(1, 0);
    Add("b");
    m_output.SetStatusCounts(1, 1);
    m_batch.Close();
    EXPECT_TRUE(m_view.m_vCalls.empty());
    EXPECT_EQ(m_output.GetCount(), 2);  // held lines count for the log's bound
    EXPECT_TRUE(m_output.HasHeldLines());
    m_output.ShowHeld();
    EXPECT_EQ(m_view.m_vCalls, (Calls{"held a b +2", "status 客户包: 1 , 服务包: 1"}));
    EXPECT_FALSE(m_output.HasHeld());
    m_output.ShowHeld();  // nothing twice
    EXPECT_EQ(m_view.m_vCalls.size(), 2u);

    // A shorter batch after a longer one shows its own lines only.
    m_batch.Open();
    Add("c");
    m_batch.Close();
    m_output.ShowHeld();
    EXPECT_EQ(m_view.m_vCalls.back(), "held c +1");
    EXPECT_EQ(m_view.m_vShown, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(HeldOutputTest, ALineOutsideTheBatchComesAfterWhatIsHeld) {
    m_batch.Open();
    Add("a");
    m_output.SetStatusText("during");
    m_batch.Close();
    Add("b");  // before the frame showed what was held
    EXPECT_EQ(m_view.m_vCalls, (Calls{"held a +1", "status during", "line b", "page"}));
}

TEST_F(HeldOutputTest, AStatusSetOutsideTheBatchReplacesTheHeldOne) {
    m_batch.Open();
    m_output.SetStatusCounts(4, 4);
    m_batch.Close();
    m_output.SetStatusText("after");
    m_output.ShowHeld();
    EXPECT_EQ(m_view.m_vCalls, (Calls{"status after"}));
}

TEST_F(HeldOutputTest, TheBoundEmptiesAListWithTheLinesHeldForIt) {
    m_batch.Open();
    Add("a");
    m_output.ResetContent();
    Add("b");
    m_batch.Close();
    m_output.ShowHeld();
    EXPECT_EQ(m_view.m_vShown, (std::vector<std::string>{"b"}));
}

TEST(ComposedStatusTest, TheTextIsComposedWhenReadFromTheLatestCounts) {
    int nChanges = 0;
    CComposedStatus status;
    status.SetChanged([&nChanges] { ++nChanges; });
    EXPECT_EQ(status.Text(), "客户包: 0 , 服务包: 0");
    status.SetStatusCounts(1, 0);
    status.SetStatusCounts(18446744073709551615ull, 2);
    EXPECT_EQ(nChanges, 2);
    EXPECT_EQ(status.Text(), "客户包: 18446744073709551615 , 服务包: 2");
    status.SetStatusText("stopped");
    EXPECT_EQ(status.Text(), "stopped");
    status.SetStatusCounts(5, 6);
    EXPECT_EQ(status.Text(), "客户包: 5 , 服务包: 6");
    EXPECT_EQ(nChanges, 4);
}

// The stream: one write for a batch's lines, one for each line outside a
// batch, and the log's bound loses nothing.
TEST(LogStreamTest, ABatchsLinesLeaveInOneWriteAndTheBoundLosesNone) {
    std::vector<std::string> vWrites;
    CLogStream stream(
        [](const std::string& strLine, std::string* pOut) { pOut->append(strLine).append(";"); },
        [&vWrites](const std::string& strBytes) { vWrites.push_back(strBytes); });
    CRelayBatch batch;
    stream.SetBatch(&batch);
    ILogList* pList = stream.List();
    pList->AppendLine("start");
    batch.Open();
    for (int i = 0; i < LOG_LINE_LIMIT + 3; ++i) {
        if (pList->GetCount() > LOG_LINE_LIMIT) {
            pList->ResetContent();  // as the activity log does at its bound
        }
        pList->AppendLine(std::to_string(i));
    }
    batch.Close();
    ASSERT_EQ(vWrites.size(), 1u);
    stream.Flush();
    ASSERT_EQ(vWrites.size(), 2u);
    std::string strWant;
    for (int i = 0; i < LOG_LINE_LIMIT + 3; ++i) {
        strWant += std::to_string(i) + ";";
    }
    EXPECT_EQ(vWrites[0], "start;");
    EXPECT_EQ(vWrites[1], strWant);
    stream.Flush();  // nothing held: no write
    EXPECT_EQ(vWrites.size(), 2u);
}

}  // namespace

/*
 * Tests the order of step and flushes, nesting, and what happens when a member or the batch goes
 * first. Members and close step write to one shared journal of strings, so a single comparison
 * checks both which calls were made and their order.
 */
#include "relay/RelayBatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Notes its flushes, and the batch's going, in a journal shared with the
// close step.
class CJournalMember : public IBatchMember {
public:
    CJournalMember(std::vector<std::string>* pJournal, std::string strName)
        : m_pJournal(pJournal), m_strName(std::move(strName)) {}
    void FlushSends() override { m_pJournal->push_back("flush " + m_strName); }
    void OnBatchGone() override { m_pJournal->push_back("gone " + m_strName); }

private:
    std::vector<std::string>* m_pJournal;
    std::string m_strName;
};

class RelayBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_batch.SetCloseStep([this] { m_vJournal.push_back("step"); });
        m_batch.Join(&m_first);
        m_batch.Join(&m_second);
        m_batch.Join(&m_first);  // once is enough
    }

    // The order of these fields matters: they are destroyed in reverse, so the batch goes first
    // and its destructor can still call the members, which in turn still have a journal to write
    // to.
    std::vector<std::string> m_vJournal;
    CJournalMember m_first{&m_vJournal, "first"};
    CJournalMember m_second{&m_vJournal, "second"};
    CRelayBatch m_batch;
};

TEST_F(RelayBatchTest, OutermostCloseRunsTheStepThenFlushesEachMemberOnce) {
    m_batch.Open();
    m_batch.Open();
    EXPECT_TRUE(m_batch.IsOpen());
    // Depth falls from 2 to 1 here, so nothing may be flushed yet.
    m_batch.Close();
    EXPECT_TRUE(m_batch.IsOpen());
    EXPECT_TRUE(m_vJournal.empty()) << "an inner batch closed the whole";
    m_batch.Close();
    EXPECT_FALSE(m_batch.IsOpen());
    EXPECT_EQ(m_vJournal, (std::vector<std::string>{"step", "flush first", "flush second"}));
}

// A member whose queue must leave early: what the front end held still
// comes out first, and the batch goes on.
TEST_F(RelayBatchTest, FlushNowRunsTheStepFirstAndKeepsTheBatchOpen) {
    m_batch.Open();
    m_batch.FlushNow();
    EXPECT_TRUE(m_batch.IsOpen());
    EXPECT_EQ(m_vJournal, (std::vector<std::string>{"step", "flush first", "flush second"}));
    // Emptied so that the next comparison sees only what the close adds. The step and both flushes
    // run again, because FlushNow does not use up the close.
    m_vJournal.clear();
    m_batch.Close();
    EXPECT_EQ(m_vJournal, (std::vector<std::string>{"step", "flush first", "flush second"}));
}

TEST_F(RelayBatchTest, CloseWithoutOpenAndLeftMembersDoNothing) {
    m_batch.Close();
    EXPECT_FALSE(m_batch.IsOpen());
    EXPECT_TRUE(m_vJournal.empty());
    m_batch.Leave(&m_first);
    m_batch.Open();
    m_batch.Close();
    EXPECT_EQ(m_vJournal, (std::vector<std::string>{"step", "flush second"}));
}

TEST(RelayBatchGoneTest, MembersThatRemainAreToldWhenTheBatchGoes) {
    std::vector<std::string> vJournal;
    CJournalMember stays{&vJournal, "stays"};
    // Both members are declared outside the inner block so that they outlive the batch, whose
    // destructor calls those still joined.
    CJournalMember leaves{&vJournal, "leaves"};
    {
        CRelayBatch batch;
        batch.Join(&stays);
        batch.Join(&leaves);
        batch.Leave(&leaves);
    }
    EXPECT_EQ(vJournal, std::vector<std::string>{"gone stays"});
}

// A member with its tie, as the endpoints hold it.
class CLinkedMember : public CJournalMember {
public:
    using CJournalMember::CJournalMember;
    // The base call writes the journal entry; the link must then be cut as well, or its destructor
    // would call Leave on a batch that no longer exists.
    void OnBatchGone() override {
        CJournalMember::OnBatchGone();
        m_link.OnBatchGone();
    }
    // The link only stores the pointer to its member when it is built; nothing is called through
    // it until a batch is set.
    CBatchLink m_link{this};
};

TEST(BatchLinkTest, JoinsLeavesForItsMemberAndIsCutWhenTheBatchGoesFirst) {
    std::vector<std::string> vJournal;
    CRelayBatch other;
    auto pBatch = std::make_unique<CRelayBatch>();
    {
        CLinkedMember shortLived{&vJournal, "short"};
        shortLived.m_link.Set(&other);
        shortLived.m_link.Set(pBatch.get());  // leaves the other
        // Opening and closing the first batch must leave the journal empty, which shows that the
        // second Set took the member out of it.
        other.Open();
        other.Close();
        EXPECT_TRUE(vJournal.empty());
        EXPECT_FALSE(shortLived.m_link.IsOpen());
        pBatch->Open();
        EXPECT_TRUE(shortLived.m_link.IsOpen());
        pBatch->Close();
        EXPECT_EQ(vJournal, std::vector<std::string>{"flush short"});
    }
    // By now the member's destructor has run, and its link has left the batch. Had it stayed in
    // the list, the close below would call a destroyed object.
    vJournal.clear();
    pBatch->Open();
    pBatch->Close();  // the member that went has left
    EXPECT_TRUE(vJournal.empty());

    CLinkedMember longLived{&vJournal, "long"};
    longLived.m_link.Set(pBatch.get());
    // Destroys the batch while the member lives on, the opposite order to the block above.
    pBatch.reset();
    EXPECT_EQ(vJournal, std::vector<std::string>{"gone long"});
    EXPECT_EQ(longLived.m_link.Get(), nullptr);
    EXPECT_FALSE(longLived.m_link.IsOpen());
}

}  // namespace

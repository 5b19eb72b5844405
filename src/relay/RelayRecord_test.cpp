/*
 * Pins down how a record is formed from datagrams of different lengths and where its label ends,
 * through the public methods alone.
 */
#include "relay/RelayRecord.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LabelCase {
    const char* pszName;
    std::string strDatagram;
    std::string strLabel;
};

// Exactly fills the bytes before the label, so whatever a case appends starts at the label's first
// byte.
std::string Body() {
    return std::string(RELAY_LABEL_OFFSET, 'b');
}

class RelayRecordLabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(RelayRecordLabelTest, LabelEndsAtZeroOrAtTheRecordsEnd) {
    const LabelCase& c = GetParam();
    CRelayRecord record;
    record.Assign(c.strDatagram.data(), c.strDatagram.size());
    EXPECT_EQ(std::string(record.Label()), c.strLabel);
}

// The explicit length 10 keeps the zero and "junk" in the first datagram; built from the bare
// literal, the string would stop at "PC-01". The 50-byte datagram never reaches the label, whose
// bytes are then zero fill.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayRecordLabelTest,
    ::testing::Values(
        LabelCase{"Terminated", Body() + std::string("PC-01\0junk", 10), "PC-01"},
        LabelCase{"FillsTheWholeField", Body() + std::string(22, 'L'), std::string(22, 'L')},
        // Bytes past the record are never part of the label.
        LabelCase{"LongerDatagram", Body() + std::string(22, 'L') + "PAST", std::string(22, 'L')},
        LabelCase{"EndsInsideLabel", Body() + "PC", "PC"},
        LabelCase{"EndsBeforeLabel", std::string(50, 'b'), ""},
        LabelCase{"EmptyLabel", Body() + std::string(22, '\0'), ""}),
    [](const auto& info) { return std::string(info.param.pszName); });

// The order matters: the full record of 'F' comes first, so bytes left over from it would show
// after the two-byte and the empty datagram.
TEST(RelayRecordTest, ReassignedRecordKeepsNothingOfTheLastOne) {
    CRelayRecord record;
    const std::string strFull(200, 'F');
    record.Assign(strFull.data(), strFull.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.Data()), record.Size()),
              std::string(RELAY_RECORD_SIZE, 'F'));
    record.Assign("ab", 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.Data()), record.Size()),
              "ab" + std::string(RELAY_RECORD_SIZE - 2, '\0'));
    record.Assign(nullptr, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.Data()), record.Size()),
              std::string(RELAY_RECORD_SIZE, '\0'));
}

}  // namespace

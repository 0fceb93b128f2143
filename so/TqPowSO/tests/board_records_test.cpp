// The board's records and items through the port owner: the queries, the statistics and event-log
// counters they feed, the item writes and their refusals, the core save and the full-backup bit.
#include <gtest/gtest.h>

#include <string>

#include "opos/opos.h"
#include "platform/com/variant.h"
#include "so/TqPowSO/power_shared.h"
#include "so/TqPowSO/tests/board_test_support.h"

namespace pow_test {
namespace {

namespace tp = opos::tqpowso;
namespace g2 = opos::gen2;

std::string Text(TestPowerDevice& d, int32_t group, int32_t index) {
  std::string out;
  EXPECT_EQ(d.stat().GetString(group, index, &out), opos::kSuccess);
  return out;
}

int64_t Count(TestPowerDevice& d, int32_t group, int32_t index) {
  int64_t v = -1;
  EXPECT_EQ(d.stat().GetCounter(group, index, &v), opos::kSuccess);
  return v;
}

TEST_F(BoardTest, TheFiveRecordsFeedTheStatisticsAndTheCounters) {
  TestPowerDevice owner;
  OpenOwner(owner);
  board().set_field(1, "SN0042");
  board().set_field(2, "2007X");
  board().set_field(4, "  1234");
  board().set_field(7, "00000");
  board().set_field(13, "LCD LEFT");
  board().set_field(22, "0000000012");
  board().set_field(23, "0000004321");
  for (uint8_t n = 1; n <= 5; ++n) EXPECT_EQ(owner.comm().QueryBoardRecord(6, n), opos::kSuccess) << int{n};
  EXPECT_EQ(owner.comm().RefreshStatistics(), opos::kSuccess);
  EXPECT_EQ(Text(owner, g2::kStatEquipment, 4), "SN0042");
  EXPECT_EQ(Text(owner, g2::kStatEquipment, 5), "2007-10-01") << "a board date YYYYM";
  EXPECT_EQ(Text(owner, g2::kStatManufacturer, 3), "2000-01-01") << "a date of zeros";
  EXPECT_EQ(Text(owner, g2::kStatManufacturer, 9), "LCD LEFT    ");
  EXPECT_EQ(Count(owner, g2::kStatUnifiedPos, 0), 1234) << "leading blanks skipped";
  EXPECT_EQ(Count(owner, g2::kStatManufacturer, 18), 12);
  EXPECT_EQ(owner.ras().GetCounter(1), 12) << "ACPowerFailCount";
  EXPECT_EQ(owner.ras().GetCounter(2), 4321) << "MainBatteryAlarmCount";
}

TEST_F(BoardTest, AnItemIsWrittenInItsDigitsAndARefusalIs114) {
  TestPowerDevice owner;
  OpenOwner(owner);
  board().clear_commands();
  EXPECT_EQ(owner.comm().SetBoardItem(5, 12), opos::kSuccess);
  // The board keeps a command once its answer is on its way: the answer can come first.
  ASSERT_TRUE(board().wait_commands(1));
  EXPECT_EQ(board().command_bytes(), std::vector<std::string>{"\x1B\x07\x05"
                                                              "0000000012"});
  EXPECT_EQ(owner.comm().SetBoardItem(2, 999999), opos::kSuccess);
  EXPECT_EQ(board().field(10), "999999");
  struct Row {
    const char* name;
    int item;
    uint32_t value;
  };
  const Row refused[] = {{"item 0", 0, 1}, {"item 8", 8, 1}, {"item 1 above six digits", 1, 1000000}};
  board().clear_commands();
  for (const Row& row : refused) EXPECT_EQ(owner.comm().SetBoardItem(row.item, row.value), opos::kIllegal) << row.name;
  EXPECT_TRUE(board().command_bytes().empty()) << "nothing sent";
  board().set_refuse_writes(true);
  EXPECT_EQ(owner.comm().SetBoardItem(6, 3), opos::kExtended);
  board().set_refuse_writes(false);
  EXPECT_EQ(owner.comm().SetBoardItem(6, 3), opos::kSuccess) << "the refusal is not left over";
}

TEST_F(BoardTest, TheCountersGoToTheBoardAsItemsFiveToSeven) {
  TestPowerDevice owner;
  OpenOwner(owner);
  ASSERT_EQ(owner.ras().SetCounter(0, 7), opos::kSuccess);
  ASSERT_EQ(owner.ras().SetCounter(1, 8), opos::kSuccess);
  ASSERT_EQ(owner.ras().SetCounter(2, 9), opos::kSuccess);
  owner.comm().PushCountersToBoard();
  EXPECT_EQ(board().accepted_writes(), (std::vector<std::string>{"5=0000000007", "6=0000000008", "7=0000000009"}));
}

TEST_F(BoardTest, ASilentBoardAnswersNeitherQueryNorWrite) {
  TestPowerDevice owner;
  OpenOwner(owner);
  line().set_silent(true);
  EXPECT_EQ(owner.comm().QueryBoardRecord(6, 1), opos::kTimeout);
  EXPECT_EQ(owner.comm().SetBoardItem(1, 5), opos::kTimeout);
}

TEST_F(BoardTest, TheCoreSaveWithoutTheTraceLibraryAndTheFullBackupBit) {
  TestPowerDevice owner;
  OpenOwner(owner);
  const platform::com::BStr text(u"core");
  EXPECT_EQ(CPowerComm::SaveCore(&text), opos::kSuccess) << "no trace library loaded: nothing happens";
  EXPECT_EQ(CPowerComm::SaveCore(nullptr), opos::kSuccess);
  int32_t full = -1;
  EXPECT_EQ(owner.comm().IsFullBackup(&full), opos::kSuccess);
  EXPECT_EQ(full, 0);
  board().set_bits(sim::kBoardFullBackup, true);
  ASSERT_TRUE(WaitFor([&] {
    (void)owner.comm().IsFullBackup(&full);
    return full == 1;
  }));
}

TEST(BoardRecords, WithoutStatisticsEveryFieldFails) {
  CPowerComm unbound;
  EXPECT_EQ(unbound.RefreshStatistics(), opos::kIllegal);
  EXPECT_EQ(unbound.SendCommand(tp::StatusRequestCommand()), opos::kClosed);
}

}  // namespace
}  // namespace pow_test

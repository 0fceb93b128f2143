// One port for every link of every process: the owner election and its hand-over, the command
// path through the owner's writer, the reader against the board's faults, the system-wide
// power-fail event, and the shared mutexes that a dead holder leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "opos/opos.h"
#include "so/TqPowSO/power_messages.h"
#include "so/TqPowSO/power_shared.h"
#include "so/TqPowSO/tests/board_test_support.h"

namespace pow_test {
namespace {

namespace tp = opos::tqpowso;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

bool HasBits(TestPowerDevice& d, uint32_t bits) { return (d.comm().StatusFlags() & bits) == bits; }

TEST_F(BoardTest, TheFirstOwnsThePortAndAnotherProcessSendsThroughIt) {
  TestPowerDevice owner;
  OpenOwner(owner);
  Peer peer(0, "item");
  ASSERT_TRUE(peer.WaitReady());
  EXPECT_EQ(peer.Wait(), opos::kSuccess) << "the item write of the other process";
  EXPECT_TRUE(board().wait_command(sim::board_item_write(1, "004711")));
  EXPECT_EQ(board().accepted_writes(), std::vector<std::string>{"1=004711"});
  EXPECT_TRUE(owner.comm().IsPortOwner());
}

TEST_F(BoardTest, WhenTheOwnerClosesOrDiesTheNextTakesThePortAndAsksAtOnce) {
  {
    Peer first(0);
    ASSERT_TRUE(first.WaitReady());
    TestPowerDevice heir;
    ASSERT_EQ(heir.Open(), 0);
    EXPECT_FALSE(heir.comm().IsPortOwner()) << "the first process owns the port";
    board().clear_commands();
    EXPECT_EQ(first.Quit(), 0);
    EXPECT_TRUE(board().wait_command(sim::board_status_request())) << "the heir asks for the status at once";
    EXPECT_TRUE(WaitFor([&] { return heir.comm().IsPortOwner(); }));
  }
  Peer doomed(0);
  ASSERT_TRUE(doomed.WaitReady());
  TestPowerDevice next;
  ASSERT_EQ(next.Open(), 0);
  EXPECT_FALSE(next.comm().IsPortOwner());
  board().clear_commands();
  doomed.Kill();  // the election mutex is left abandoned
  EXPECT_TRUE(board().wait_command(sim::board_status_request()));
  EXPECT_TRUE(WaitFor([&] { return next.comm().IsPortOwner(); }));
  board().set_bits(sim::kBoardAcFail, true);
  EXPECT_TRUE(WaitFor([&] { return HasBits(next, tp::kAcFail); })) << "the new owner reads the board";
}

TEST_F(BoardTest, AnUnchangedStatusStillRaisesTheCountAndIsAnnounced) {
  TestPowerDevice owner, listener;
  OpenOwner(owner);
  ASSERT_EQ(listener.Open(), 0);
  auto update = psync::Event::open(kStatusUpdateEventName);
  ASSERT_TRUE(update);
  const int32_t base = owner.comm().ChangeCount();
  const uint32_t changes = update->change_count();
  ASSERT_TRUE(board().send_raw(sim::board_status_reply(0)));
  EXPECT_TRUE(WaitFor([&] { return listener.comm().LastSeenCount() == base + 1; })) << "the listener took it up";
  EXPECT_EQ(owner.comm().ChangeCount(), base + 1);
  EXPECT_GE(update->change_count() - changes, 1u) << "the owner announced it";
  EXPECT_EQ(owner.comm().StatusFlags(), 0u);
}

TEST_F(BoardTest, AnAcFailureOnFullBackupLeavesThePowerFailEventAsItWas) {
  TestPowerDevice owner;
  OpenOwner(owner);
  auto power_fail = psync::Event::open(kPowerFailEventName);
  ASSERT_TRUE(power_fail);
  board().set_status(sim::kBoardFullBackup);
  ASSERT_TRUE(WaitFor([&] { return HasBits(owner, tp::kFullBackup); }));
  board().set_status(sim::kBoardFullBackup | sim::kBoardAcFail);
  ASSERT_TRUE(WaitFor([&] { return HasBits(owner, tp::kAcFail); }));
  EXPECT_FALSE(power_fail->wait(0).acquired()) << "not set while the board is on full backup";

  board().set_status(0);
  ASSERT_TRUE(WaitFor([&] { return owner.comm().StatusFlags() == 0; }));
  board().set_status(sim::kBoardAcFail);
  ASSERT_TRUE(WaitFor([&] { return power_fail->wait(0).acquired(); })) << "set without full backup";
  board().set_status(sim::kBoardAcFail | sim::kBoardFullBackup);
  board().set_status(sim::kBoardFullBackup);
  ASSERT_TRUE(WaitFor([&] { return owner.comm().StatusFlags() == tp::kFullBackup; }));
  EXPECT_TRUE(power_fail->wait(0).acquired()) << "not reset while the board is on full backup";
}

TEST_F(BoardTest, AReplyWithoutItsCrChangesNothing) {
  TestPowerDevice owner;
  OpenOwner(owner);
  const int32_t base = owner.comm().ChangeCount();
  const std::string ac = sim::board_status_reply(sim::kBoardAcFail);
  // Its CR replaced, then cut off: neither is taken, the good reply behind them is.
  ASSERT_TRUE(board().send_raw(ac.substr(0, 7) + "\x0A"s));
  ASSERT_TRUE(board().send_raw(ac.substr(0, 7)));
  ASSERT_TRUE(board().send_raw(sim::board_status_reply(sim::kBoardBatteryLow)));
  ASSERT_TRUE(WaitFor([&] { return owner.comm().ChangeCount() == base + 1; }));
  EXPECT_EQ(owner.comm().StatusFlags(), tp::kBatteryLow);
  // The rest of a reply that comes after the reply's time is up is a stray: nothing changes.
  ASSERT_TRUE(board().send_frames({ac}, {{7}, 900}));
  ASSERT_TRUE(board().send_raw(sim::board_status_reply(sim::kBoardBatteryLow | sim::kBoardChargeLow)));
  ASSERT_TRUE(WaitFor([&] { return owner.comm().ChangeCount() == base + 2; }));
  EXPECT_EQ(owner.comm().StatusFlags(), tp::kBatteryLow | tp::kChargeLow);
  EXPECT_EQ(Logged(tp::MSG_POW_POWER_FAIL), 0u);
}

TEST_F(BoardTest, AStrayByteAndASplitReplyAreStillRead) {
  TestPowerDevice owner;
  OpenOwner(owner);
  ASSERT_TRUE(board().send_raw("\x42"s + sim::board_status_reply(sim::kBoardAcFail)));
  ASSERT_TRUE(WaitFor([&] { return HasBits(owner, tp::kAcFail); }));
  ASSERT_TRUE(board().send_frames({sim::board_status_reply(sim::kBoardBatteryLow)}, {{2, 5}, 60}));
  ASSERT_TRUE(WaitFor([&] { return owner.comm().StatusFlags() == tp::kBatteryLow; }));
  ASSERT_TRUE(board().send_frames({"\x00\x1B"s, sim::board_status_reply(0)}, {{1, 6}, 40}));
  EXPECT_TRUE(WaitFor([&] { return owner.comm().StatusFlags() == 0; }));
}

TEST_F(BoardTest, RecordsOfAllFiveInOneReplyFillEveryRecordAndAnswerOnce) {
  TestPowerDevice owner;
  OpenOwner(owner);
  board().set_field(1, "SN0042");
  board().set_field(16, "RR0007");
  board().set_field(23, "0000000009");
  auto get_ras = psync::Event::open("Talmaro PosPower Get Hard RAS Event");
  ASSERT_TRUE(get_ras);
  get_ras->reset();
  const uint32_t before = get_ras->change_count();
  std::string body;
  for (int n = 1; n <= 5; ++n) body += board().record(n) + "\x0D";
  body.pop_back();
  ASSERT_TRUE(board().send_raw(sim::board_record_reply(6, body)));
  ASSERT_TRUE(get_ras->wait(5000).acquired());
  EXPECT_EQ(get_ras->change_count() - before, 1u) << "set once";
  tp::BoardFields fields;
  owner.comm().ParseBoardRecords(fields);
  EXPECT_EQ(fields.Text[0], "SN0042");
  EXPECT_EQ(fields.Text[15], "RR0007");
  EXPECT_EQ(fields.Number[22], 9);
  EXPECT_EQ(fields.Text[1], "2007X");
}

TEST_F(BoardTest, WithoutAnOwnerACommandFailsAfterTheReadyTime) {
  TestPowerDevice owner;
  OpenOwner(owner);
  // The heir's port is not played, so it cannot take the port over.
  WriteDeviceKey("Heir", "COM31");
  MapPort("COM31", UniqueVport());
  TestPowerDevice heir(0, "Heir", "COM31");
  ASSERT_EQ(heir.Open(), 0) << "a listener does not open the port";
  owner.Close();
  EXPECT_TRUE(WaitFor([&] { return Logged(tp::MSG_POW_FAILED) >= 1; })) << "the take-over's port did not open";
  const auto start = Clock::now();
  EXPECT_EQ(heir.comm().SendCommand(tp::StatusRequestCommand()), opos::kTimeout);
  EXPECT_GE(Clock::now() - start, 900ms) << "SendReadyTimeout of 1000 ms";
  EXPECT_GE(Logged(tp::MSG_POW_TIMEOUT), 1u);
  EXPECT_FALSE(heir.comm().IsPortOwner());
}

TEST_F(BoardTest, ACommandOfABadLengthSendsNothing) {
  TestPowerDevice owner;
  OpenOwner(owner);
  board().clear_commands();
  EXPECT_EQ(owner.comm().SendCommand(""), opos::kIllegal);
  EXPECT_EQ(owner.comm().SendCommand(std::string(17, '\x1B')), opos::kIllegal);
  EXPECT_EQ(owner.comm().SendCommand(std::string(16, '\x1B')), opos::kSuccess) << "16 bytes fit";
  EXPECT_TRUE(board().wait_commands(1));
  EXPECT_EQ(owner.comm().SendBoardItem(1, std::string(14, '1')), opos::kIllegal) << "17 bytes in all";
}

TEST_F(BoardTest, ThePowerFailEventFollowsTheAcBitInEveryProcess) {
  TestPowerDevice owner;
  OpenOwner(owner);
  Peer watcher(0, "watch-powerfail");
  ASSERT_TRUE(watcher.WaitReady());
  board().set_bits(sim::kBoardAcFail, true);
  EXPECT_TRUE(watcher.Event("set"));
  EXPECT_TRUE(WaitFor([&] { return Logged(tp::MSG_POW_POWER_FAIL) == 1; }));
  board().set_bits(sim::kBoardAcFail, false);
  EXPECT_TRUE(watcher.Event("reset"));
  EXPECT_EQ(watcher.Quit(), 0);
}

TEST_F(BoardTest, AMutexOfTheLinkLeftByADeadHolderCountsAsObtained) {
  TestPowerDevice owner;
  OpenOwner(owner);
  const char* names[] = {"Shared PosPower Output",           "Shared PosPower Watched",
                         "Shared PosPower Power Status",     "Shared PosPower RAS Data",
                         "Shared PosPower Get Ras Response", "Shared Power WarningTimeoutPF"};
  for (const char* name : names) {
    Peer holder(0, std::string("hold:") + name);
    ASSERT_TRUE(holder.WaitReady()) << name;
    holder.Kill();
    EXPECT_EQ(owner.comm().QueryBoardRecord(6, 1), opos::kSuccess) << name;
    owner.comm().SetWarningSeconds(tp::Warning::PowerFail, 30);
    EXPECT_EQ(owner.comm().WarningSeconds(tp::Warning::PowerFail), 30) << name;
    board().set_bits(sim::kBoardChargeLow, true);
    EXPECT_TRUE(WaitFor([&] { return HasBits(owner, tp::kChargeLow); })) << name;
    board().set_bits(sim::kBoardChargeLow, false);
    EXPECT_TRUE(WaitFor([&] { return owner.comm().StatusFlags() == 0; })) << name;
  }
}

TEST_F(BoardTest, TheEndOfTheSessionStopsOnlyTheInputThread) {
  TestPowerDevice owner;
  OpenOwner(owner);
  owner.comm().EndSession(false);
  board().set_bits(sim::kBoardChargeLow, true);
  ASSERT_TRUE(WaitFor([&] { return HasBits(owner, tp::kChargeLow); })) << "a cancelled end stops nothing";
  owner.comm().EndSession(true);
  EXPECT_TRUE(owner.comm().IsPortOwner()) << "the port stays";
  EXPECT_EQ(owner.comm().QueryBoardRecord(6, 1), opos::kTimeout) << "the writer still writes, nobody reads";
  EXPECT_TRUE(board().wait_command(sim::board_record_request(1)));
  board().set_bits(sim::kBoardChargeLow, false);
  EXPECT_FALSE(WaitFor([&] { return owner.comm().StatusFlags() == 0; }, 500ms));
}

}  // namespace
}  // namespace pow_test

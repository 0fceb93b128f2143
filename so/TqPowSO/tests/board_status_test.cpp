// A new status on its way to every device object: the announcement across processes, the
// status records of the two modes, the dump switch, and the warning timers that raise the
// shutdown bit.
#include <gtest/gtest.h>

#include <chrono>

#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "so/TqPowSO/power_messages.h"
#include "so/TqPowSO/power_shared.h"
#include "so/TqPowSO/tests/board_test_support.h"

namespace pow_test {
namespace {

namespace tp = opos::tqpowso;
using Clock = std::chrono::steady_clock;

bool Cleared(const char* name, uint32_t ms) {
  auto e = psync::Event::open(name);
  if (!e) return false;
  psync::Waitable* objects[] = {&e->cleared()};
  return psync::wait_any(objects, ms).acquired();
}

TEST_F(BoardTest, EveryProcessTakesAChangeUpAndADeadOneIsNotWaitedFor) {
  TestPowerDevice owner;
  OpenOwner(owner);
  Peer a(0), b(0), doomed(0);
  ASSERT_TRUE(a.WaitReady());
  ASSERT_TRUE(b.WaitReady());
  ASSERT_TRUE(doomed.WaitReady());
  board().set_bits(sim::kBoardBatteryLow, true);  // UPS critical (14) in every POSPower object
  ASSERT_TRUE(a.WaitSeen(1));
  ASSERT_TRUE(b.WaitSeen(1));
  ASSERT_TRUE(doomed.WaitSeen(1));
  EXPECT_TRUE(owner.WaitStatuses({14}));
  doomed.Kill();

  // Each announcement waits for the live listeners alone: two in a row are over at once, not
  // five seconds apart.
  const auto start = Clock::now();
  board().set_bits(sim::kBoardBatteryLow, false);
  ASSERT_TRUE(a.WaitSeen(2));
  ASSERT_TRUE(b.WaitSeen(2));
  board().set_bits(sim::kBoardBatteryLow, true);
  ASSERT_TRUE(a.WaitSeen(3));
  ASSERT_TRUE(b.WaitSeen(3));
  EXPECT_TRUE(Cleared(kStatusUpdateEventName, 3000)) << "the announcement ended with the live ones' answers";
  EXPECT_LT(Clock::now() - start, 3s);
  auto section = tp::PowerSharedData::open();
  ASSERT_TRUE(section);
  EXPECT_EQ(section->get(tp::PowerLayout::InputThreads), 3) << "the owner's and the two live listeners'";
  EXPECT_TRUE(owner.WaitStatuses({14, 11, 14}));
  EXPECT_EQ(a.Quit(), 3);
  EXPECT_EQ(b.Quit(), 3);
}

TEST_F(BoardTest, AListenerThatClosesAcknowledgesTheChangeItDidNotTakeUp) {
  // Nobody owns the port (this test holds the election), so the peer's input thread stays a
  // listener and this test plays the announcer. The announcement counts the listener and is
  // staged so that the listener stops before it takes the change up: the update event that would
  // wake it is left alone. Left unacknowledged, the owner's reader would read nothing for 5 s.
  auto opened = psync::Mutex::create("Shared PosPower Opened");
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->wait(0).acquired());
  Peer listener(0);
  ASSERT_TRUE(listener.WaitReady());
  auto section = tp::PowerSharedData::open();
  auto status = psync::Mutex::create("Shared PosPower Power Status");
  auto acked = NamedEvent("Talmaro PosPower Status Acknowledged Event");
  ASSERT_TRUE(section && status && acked);
  ASSERT_EQ(psync::Presence::count(tp::kInputThreadGroup), 1u);
  {
    psync::MutexLock lock(status.object.get());
    (void)section->add(tp::PowerLayout::ChangeCount, 1);
    section->set(tp::PowerLayout::PendingAcks, 1);
    acked->reset();
  }
  EXPECT_EQ(listener.Quit(), 0);
  EXPECT_TRUE(acked->wait(10000).acquired()) << "the listener acknowledged as it left";
  EXPECT_EQ(section->get(tp::PowerLayout::PendingAcks), 0);
  opened->release();
}

TEST_F(BoardTest, APOSPowerObjectReportsPowerStatesOnlyWithPowerNotify) {
  TestPowerDevice notified, quiet;
  notified.comm().PowerNotify = 1;
  OpenOwner(notified);
  ASSERT_EQ(quiet.Open(), 0);
  board().set_bits(sim::kBoardAcFail, true);
  EXPECT_TRUE(notified.WaitStatuses({opos::kPowerOff}));
  EXPECT_EQ(notified.comm().SharedPowerState(), opos::kPowerOff);
  board().set_bits(sim::kBoardBatteryLow, true);
  board().set_bits(sim::kBoardAcFail, false);
  board().set_bits(sim::kBoardBatteryLow, false);
  EXPECT_TRUE(notified.WaitStatuses({opos::kPowerOff, 14, opos::kPowerOnline, 11}));
  EXPECT_TRUE(quiet.StaysAt({14, 11})) << "without PowerNotify only the UPS charge";
  EXPECT_EQ(notified.comm().SharedPowerState(), opos::kPowerOnline);
}

TEST_F(BoardTest, APowerSupplyObjectReportsTheMaskedWordOnItsChanges) {
  TestPowerDevice psu(1);
  OpenOwner(psu);
  EXPECT_EQ(psu.comm().StatusMask, 0x0B1C);
  board().set_status(sim::kBoardAcFail | 0x1000);
  EXPECT_TRUE(psu.WaitStatuses({0x0008}));
  board().set_status(sim::kBoardAcFail);
  board().set_status(sim::kBoardAcFail | 0x1000 | 0x0001);
  EXPECT_TRUE(psu.StaysAt({0x0008})) << "bits outside the mask change nothing";
  EXPECT_EQ(psu.comm().LastFlags(), 0x1008) << "0x0001 is not kept";
}

TEST_F(BoardTest, TheDumpSwitchAsksForTheTraceSave) {
  TestPowerDevice owner;
  OpenOwner(owner);
  board().set_bits(sim::kBoardDumpSwitch, true);
  ASSERT_TRUE(WaitFor([&] { return owner.TraceSaves() == 1; }));
  // The entry is written after the save is asked for.
  EXPECT_TRUE(WaitFor([&] { return Logged(tp::MSG_POW_DUMP_SWITCH) == 1u; }));
  board().set_bits(sim::kBoardDumpSwitch, false);
  ASSERT_TRUE(WaitFor([&] { return owner.comm().StatusFlags() == 0; }));
  // While an opener waits for its status reply a pushed switch is neither acted on nor kept.
  auto section = tp::PowerSharedData::open();
  ASSERT_TRUE(section);
  section->set(tp::PowerLayout::OpenResponsePending, 1);
  const int32_t base = owner.comm().ChangeCount();
  board().set_bits(sim::kBoardDumpSwitch, true);
  ASSERT_TRUE(WaitFor([&] { return owner.comm().ChangeCount() > base; }));
  EXPECT_EQ(owner.comm().StatusFlags(), 0u);
  EXPECT_EQ(owner.TraceSaves(), 1);
  EXPECT_EQ(section->get(tp::PowerLayout::OpenResponsePending), 0) << "the owner took its reply";
}

class WarningTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    OpenOwner(psu_);
    // Fifty times real time from here on: a warning of seconds runs out in tenths.
    fast_ = std::make_unique<platform::clock::ScaledClock>(50.0, platform::clock::tick_count());
    platform::clock::set_clock(fast_.get());
  }
  void TearDown() override {
    psu_.Close();
    platform::clock::set_clock(nullptr);
    BoardTest::TearDown();
  }
  TestPowerDevice psu_{1};
  std::unique_ptr<platform::clock::ScaledClock> fast_;
};

TEST_F(WarningTest, AWarningTimeRaisesTheShutdownBitWhenItRunsOut) {
  struct Row {
    const char* name;
    int32_t power_fail_seconds;
    bool expires;
  };
  const Row rows[] = {
      {"0 s fires in the first round", 0, true},
      {"20 s fires", 20, true},
      {"a negative time never does", -1, false},
  };
  std::size_t shutdowns = 0;
  for (const Row& row : rows) {
    psu_.ClearStatuses();
    psu_.comm().SetWarningSeconds(tp::Warning::PowerFail, row.power_fail_seconds);
    board().set_bits(sim::kBoardAcFail, true);
    if (row.expires) {
      EXPECT_TRUE(psu_.WaitStatuses({0x0008, 0x0108})) << row.name;
      EXPECT_EQ(Logged(tp::MSG_POW_SHUTDOWN), ++shutdowns) << row.name;
    } else {
      EXPECT_TRUE(psu_.StaysAt({0x0008}, 1000ms)) << row.name << ": 50 s on the fast clock";
    }
    board().set_bits(sim::kBoardAcFail, false);
    const std::vector<int32_t> after =
        row.expires ? std::vector<int32_t>{0x0008, 0x0108, 0} : std::vector<int32_t>{0x0008, 0};
    EXPECT_TRUE(psu_.WaitStatuses(after)) << row.name << ": the AC back clears the shutdown bit";
  }
}

TEST_F(WarningTest, TheBatteryLowTimeRunsOnlyDuringAnAcFailure) {
  psu_.comm().SetWarningSeconds(tp::Warning::PowerFail, -1);
  psu_.comm().SetWarningSeconds(tp::Warning::BatteryLow, 10);
  board().set_bits(sim::kBoardBatteryLow, true);
  EXPECT_TRUE(psu_.StaysAt({0x0010}, 600ms)) << "on AC power the battery-low time does not run";
  board().set_bits(sim::kBoardAcFail, true);
  EXPECT_TRUE(psu_.WaitStatuses({0x0010, 0x0018, 0x0118}));
  board().set_bits(sim::kBoardBatteryLow, false);
  EXPECT_TRUE(psu_.WaitStatuses({0x0010, 0x0018, 0x0118, 0x0008})) << "battery back clears the shutdown bit";
}

}  // namespace
}  // namespace pow_test

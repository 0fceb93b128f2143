// The port owner's power status: the power-fail event, the shared power word, the RAS queue and
// the warning timers, driven by the board simulator's power byte.
#include "so/TqKCBSO/kcb_power.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/sync/sync.h"
#include "platform/window/window.h"
#include "sim/kcb_device.h"
#include "so/TqKCBSO/kcb_link.h"
#include "so/TqKCBSO/tests/kcb_bench.h"

namespace opos::tqkcbso {
namespace {

namespace psync = platform::sync;

std::vector<int32_t> drain(KcbSharedData& shared) {
  std::vector<int32_t> codes;
  while (auto e = GetPowerEvent(shared)) codes.push_back(e->code);
  return codes;
}

TEST(KcbPowerQueue, KeepsTheLatestThirtyTwo) {
  auto section = KcbSharedData::open();
  ASSERT_TRUE(section);
  KcbSharedData& shared = *section.object;
  EXPECT_FALSE(GetPowerEvent(shared));
  for (int32_t i = 1; i <= 33; ++i) PutPowerEvent(shared, PowerEvent{i, {0x08, 0x80, 0, 0}});
  std::vector<int32_t> expected;
  for (int32_t i = 2; i <= 33; ++i) expected.push_back(i);
  EXPECT_EQ(drain(shared), expected);
  PutPowerEvent(shared, PowerEvent{-9, {1, 2, 3, 4}});
  auto e = GetPowerEvent(shared);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, -9);
  EXPECT_EQ(e->status, (std::array<uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_FALSE(GetPowerEvent(shared));
}

TEST(KcbPowerQueue, ThreeFanMerge) {
  struct Row {
    uint32_t word;
    uint8_t kind;
    uint32_t merged;
  };
  const Row rows[] = {{0x02, 1, 0x02}, {0x02, 3, 0x402}, {0x01, 3, 0x03}, {0x80, 3, 0x82}, {0x108, 3, 0x108}};
  for (const Row& r : rows) EXPECT_EQ(MergeThreeFan(r.word, r.kind), r.merged) << r.word << " kind " << int(r.kind);
}

// One owner link on the board, the status marked valid, warning times as given.
class KcbPowerTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::clock::set_clock(&clock_); }
  void TearDown() override {
    link_.reset();
    bench_.reset();
    platform::clock::set_clock(nullptr);
  }

  void open(uint32_t pf_seconds, uint32_t bl_seconds, uint32_t fa_seconds) {
    bench_ = std::make_unique<Bench>();
    board().set_psu_present(true);
    link_ = bench_->link(KcbClass::Psu);
    ASSERT_EQ(link_->Open(), 0u);
    ASSERT_TRUE(link_->IsOwner());
    KcbSharedData& s = shared();
    s.set(Shared32::WarningPf, pf_seconds);
    s.set(Shared32::WarningBl, bl_seconds);
    s.set(Shared32::WarningFa, fa_seconds);
    s.set(Shared32::StatusValid, 1);
    auto fail = psync::Event::create("Orvanta PowerFail Event", true, false);
    ASSERT_TRUE(fail);
    power_fail_ = std::move(fail.object);
    power_fail_->reset();
    drain(s);
  }
  sim::KcbDevice& board() { return bench_->board(); }
  KcbSharedData& shared() { return link_->shared(); }
  bool power_fail() { return power_fail_->wait(0).acquired(); }
  // Sends one status with power byte `p` and waits until the owner has published it.
  void report(uint8_t p) {
    const uint32_t changes = shared().get(Shared32::PowerChangeCount);
    board().set_power(p);
    if (!board().send_status()) FAIL() << "no simulator";
    // A byte the owner ignores changes nothing; give it time to have been read.
    eventually([&] { return shared().get(Shared32::PowerChangeCount) != changes; }, std::chrono::milliseconds(300));
  }
  uint32_t word() { return shared().get(Shared32::PowerStatusWord); }

  // Fast enough that a 300 s warning runs out in a third of a second.
  platform::clock::ScaledClock clock_{1000.0, 1000};
  std::unique_ptr<Bench> bench_;
  std::unique_ptr<KcbLink> link_;
  std::unique_ptr<psync::Event> power_fail_;
};

TEST_F(KcbPowerTest, AcFailureAndReturnWithinTheWarningTime) {
  open(300, 45, 45);
  report(kPowerAcFail);
  EXPECT_TRUE(power_fail());
  EXPECT_EQ(word() & 0xFF, kPowerAcFail);
  EXPECT_EQ(link_->power().RunningKind(), kWarningPowerFail);
  report(0);
  EXPECT_FALSE(power_fail());
  EXPECT_TRUE(eventually([&] { return link_->power().RunningKind() == kWarningNone; }));
  EXPECT_EQ(drain(shared()), (std::vector<int32_t>{kPowerEventAcFail, kPowerEventAcReturn}));
  EXPECT_EQ(word() & kPowerWarningExpired, 0u);
}

TEST_F(KcbPowerTest, PowerFailWarningRunsOut) {
  open(300, 45, 45);
  report(kPowerAcFail);
  ASSERT_TRUE(eventually([&] { return (word() & kPowerWarningExpired) != 0; }));
  EXPECT_TRUE(power_fail());
  EXPECT_EQ(link_->power().ExpiredKind(), kWarningPowerFail);
  EXPECT_EQ(drain(shared()), (std::vector<int32_t>{kPowerEventAcFail, kPowerEventWarningExpired}));
  // The return clears the expiry and the power-fail event.
  report(0);
  EXPECT_FALSE(power_fail());
  EXPECT_EQ(word() & kPowerWarningExpired, 0u);
}

TEST_F(KcbPowerTest, AcFailureWithLowBatteryStartsTheBatteryTimer) {
  open(300, 200, 45);
  report(kPowerAcFail | kPowerBatteryLow);
  EXPECT_EQ(link_->power().RunningKind(), kWarningBatteryLow);
  EXPECT_TRUE(power_fail());
}

TEST_F(KcbPowerTest, FanAlarmWithoutWarningTimeKeepsThePowerFailEvent) {
  open(300, 45, 0);
  report(kPowerFan);
  ASSERT_TRUE(eventually([&] { return power_fail(); }));
  EXPECT_EQ(link_->power().ExpiredKind(), kWarningFan);
  report(0);
  // Nothing resets the event after a fan warning without an AC failure.
  EXPECT_TRUE(power_fail());
  EXPECT_EQ(drain(shared()), (std::vector<int32_t>{kPowerEventFan, kPowerEventWarningExpired}));
}

TEST_F(KcbPowerTest, AcReturnDuringAFanAlarmKeepsThePowerFailEvent) {
  open(300, 45, 200);
  report(kPowerAcFail);
  report(kPowerAcFail | kPowerFan);
  report(kPowerFan);
  EXPECT_TRUE(power_fail());
  report(0);
  EXPECT_TRUE(power_fail());
  report(kPowerAcFail);
  report(0);
  EXPECT_FALSE(power_fail());
}

TEST_F(KcbPowerTest, ChargeErrorCountsOnlyThreeInARow) {
  open(300, 45, 45);
  report(kPowerChargeError);
  report(kPowerChargeError);
  report(0);
  report(kPowerChargeError);
  EXPECT_EQ(drain(shared()), std::vector<int32_t>{});
  report(kPowerChargeError);
  report(kPowerChargeError);
  EXPECT_EQ(drain(shared()), std::vector<int32_t>{kPowerEventChargeError});
  EXPECT_EQ(word() & 0xFF, kPowerChargeError);
}

TEST_F(KcbPowerTest, RepeatedStatusChangesNothing) {
  open(300, 45, 45);
  report(kPowerCmosBatteryLow);
  const uint32_t changes = shared().get(Shared32::PowerChangeCount);
  ASSERT_TRUE(board().send_status());
  ASSERT_TRUE(board().send_status());
  report(kPowerCmosBatteryLow | kPowerBatteryLow);  // a change after the repeats, as a marker
  EXPECT_EQ(shared().get(Shared32::PowerChangeCount), changes + 1);
  EXPECT_EQ(drain(shared()), (std::vector<int32_t>{kPowerEventCmosBatteryLow, kPowerEventBatteryLow}));
}

TEST_F(KcbPowerTest, DumpSwitchCallsTheClass) {
  bench_ = std::make_unique<Bench>();
  board().set_psu_present(true);
  std::atomic<int> dumps{0};
  link_ = bench_->link(KcbClass::Psu, [&](KcbLink::Options& o) { o.on_dump_switch = [&] { ++dumps; }; });
  ASSERT_EQ(link_->Open(), 0u);
  shared().set(Shared32::StatusValid, 1);
  board().set_auto_status(true);
  board().set_power(kPowerDumpSwitch);
  ASSERT_TRUE(eventually([&] { return dumps.load() == 1; }));
  board().set_power(0);
  board().set_power(kPowerDumpSwitch);
  ASSERT_TRUE(eventually([&] { return dumps.load() == 2; }));
}

TEST_F(KcbPowerTest, AnAcReturnAfterAHandOverResetsThePowerFailEvent) {
  open(300, 45, 45);
  auto second = bench_->link(KcbClass::Psu);
  ASSERT_EQ(second->Open(), 0u);
  report(kPowerAcFail);
  ASSERT_TRUE(power_fail());
  link_->Close();
  ASSERT_TRUE(eventually([&] { return second->IsOwner(); }));
  board().set_power(0);
  ASSERT_TRUE(board().send_status());
  EXPECT_TRUE(eventually([&] { return !power_fail(); }));
  // The event goes down before the word is written.
  EXPECT_TRUE(eventually([&] { return (second->shared().get(Shared32::PowerStatusWord) & 0xFF) == 0; }));
  second.reset();
}

TEST(KcbPowerDump, CloseWhileTheDumpSwitchSendsToTheClosingThread) {
  namespace pw = platform::window;
  Bench bench;
  bench.board().set_psu_present(true);
  std::atomic<bool> sending{false};
  std::atomic<int> handled{0};
  auto window = pw::create_window([&](uint32_t, pw::WParam, pw::LParam) {
    ++handled;
    return 0u;
  });
  ASSERT_TRUE(window);
  pw::Window owned(window.hwnd);
  auto link = bench.link(KcbClass::Psu, [&](KcbLink::Options& o) {
    o.on_dump_switch = [&, hwnd = window.hwnd] {
      sending = true;
      EXPECT_TRUE(pw::send(hwnd, 0x0111, 0x6FFE, 0).ok());  // waits for this test's thread
    };
  });
  ASSERT_EQ(link->Open(), 0u);
  link->shared().set(Shared32::StatusValid, 1);
  bench.board().set_power(kPowerDumpSwitch);
  ASSERT_TRUE(bench.board().send_status());
  ASSERT_TRUE(eventually([&] { return sending.load(); }));
  // The test's thread does not pump: Close itself must let the send through.
  link->Close();
  EXPECT_EQ(handled.load(), 1);
}

}  // namespace
}  // namespace opos::tqkcbso

// The control-board link against the board simulator on a virtual port mapped as COM10: one port
// owner among several instances, commands of non-owners, hand-over, time-outs, CTS and frames.
#include "so/TqKCBSO/kcb_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/serial/port_map.h"
#include "sim/kcb_device.h"
#include "so/TqKCBSO/tests/kcb_bench.h"

namespace opos::tqkcbso {
namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;

const std::string kOpenDrawer1 = "\x1B\x09\x00"s;
const std::string kVersionRequest = "\x1B\x0A\x01"s;
const std::string kSoftReset = "\x1B\x06\x03"s;
const std::string kStatusRequest = "\x1B\x0B\x01"s;

TEST(KcbSettings, LimitsAndHardResetRule) {
  struct Row {
    const char* name;
    KcbSettings in;
    uint32_t command, ready, done;
    int32_t time, total;
    bool dtr;
  };
  auto s = [](uint32_t c, uint32_t r, uint32_t d, int32_t t, int32_t tot, bool dtr) {
    KcbSettings k;
    k.Command_Timeout = c;
    k.SendReady_Timeout = r;
    k.SendDone_Timeout = d;
    k.HardReset_Time = t;
    k.HardReset_Total = tot;
    k.DTR_Reset = dtr;
    return k;
  };
  const Row rows[] = {
      {"Defaults", KcbSettings{}, 6000, 3000, 6000, 0, 0, false},
      {"BelowHundred", s(0, 99, 5, 0, 0, false), 6000, 3000, 6000, 0, 0, false},
      {"Kept", s(100, 200, 300, 1000, 4000, true), 100, 200, 300, 1000, 4000, true},
      {"NegativeTime", s(100, 200, 300, -1, 4000, true), 100, 200, 300, 0, 0, false},
      {"TotalBelowHundred", s(100, 200, 300, 10, 99, true), 100, 200, 300, 0, 0, false},
  };
  for (const Row& r : rows) {
    KcbSettings k = r.in;
    k.normalise();
    EXPECT_EQ(k.Command_Timeout, r.command) << r.name;
    EXPECT_EQ(k.SendReady_Timeout, r.ready) << r.name;
    EXPECT_EQ(k.SendDone_Timeout, r.done) << r.name;
    EXPECT_EQ(k.HardReset_Time, r.time) << r.name;
    EXPECT_EQ(k.HardReset_Total, r.total) << r.name;
    EXPECT_EQ(k.DTR_Reset, r.dtr) << r.name;
  }
}

TEST(KcbLinkOwner, OnePortOwnerAndANonOwnersCommandReachesTheBoard) {
  Bench bench;
  auto a = bench.link(KcbClass::Drawer);
  auto b = bench.link(KcbClass::Psu);
  auto c = bench.link(KcbClass::Drawer);
  ASSERT_EQ(a->Open(), 0u);
  ASSERT_EQ(b->Open(), 0u);
  ASSERT_EQ(c->Open(), 0u);
  EXPECT_TRUE(a->IsOwner());
  EXPECT_FALSE(b->IsOwner());
  EXPECT_FALSE(c->IsOwner());
  EXPECT_EQ(a->shared().get(Shared32::PortOwned), 1u);

  EXPECT_EQ(b->SendCommand(kOpenDrawer1), 0u);
  EXPECT_TRUE(bench.board().wait_command(kOpenDrawer1));
  EXPECT_EQ(c->SendCommand("\x1B\x09\x01"s), 0u);
  EXPECT_EQ(a->SendCommand("\x1B\x04\x04"s), 0u);
  EXPECT_TRUE(bench.board().wait_command("\x1B\x04\x04"s));
  EXPECT_EQ(bench.board().interrupt_mask(), 4);
}

TEST(KcbLinkOwner, BadCommandLengthsAreRefused) {
  Bench bench;
  auto a = bench.link();
  ASSERT_EQ(a->Open(), 0u);
  EXPECT_EQ(a->SendCommand(""), kErrorInvalidParameter);
  EXPECT_EQ(a->SendCommand(std::string(17, '\x1B')), kErrorInvalidParameter);
}

TEST(KcbLinkOwner, TheNewOwnerAsksForWhatTheBoardReportedDuringTheHandOver) {
  Bench bench;
  auto a = bench.link();
  auto b = bench.link();
  ASSERT_EQ(a->Open(), 0u);
  ASSERT_EQ(b->Open(), 0u);
  b->shared().set(Shared32::StatusValid, 1);
  // The drawer opens and its report is lost (the board here sends none unasked).
  bench.board().set_psu_present(true);
  bench.board().open_drawer(0);
  a->Close();
  ASSERT_TRUE(eventually([&] { return b->IsOwner(); }));
  EXPECT_TRUE(bench.board().wait_command(kStatusRequest));
  EXPECT_TRUE(eventually([&] { return b->shared().get(Shared32::Drawer1Open) == 1; }));
}

TEST(KcbLinkOwner, UnopenablePortFailsOpenWith111) {
  Bench bench;
  bench.map().erase("COM10");
  bench.map().set("COM10", "vport:kcbso-nobody-here");
  auto a = bench.link();
  EXPECT_EQ(a->Open(), kOposEFailure);
  EXPECT_TRUE(bench.log().has(kMsgPortStepFailed, "to open COM port"));
  // Nobody holds the port afterwards: a later instance may become the owner.
}

TEST(KcbLinkOwner, ClosingTheOwnerHandsThePortOverWithoutInitialisingAgain) {
  Bench bench;
  std::atomic<int> start_ups{0};
  auto init = [&](KcbLink::Options& o) {
    o.owner_start_up = [&](KcbLink& l) {
      ++start_ups;
      return l.SendCommand(kVersionRequest);
    };
  };
  auto a = bench.link(KcbClass::Drawer, init);
  auto b = bench.link(KcbClass::Psu, init);
  ASSERT_EQ(a->Open(), 0u);
  ASSERT_EQ(b->Open(), 0u);
  ASSERT_TRUE(bench.board().wait_command(kVersionRequest));
  a->Close();
  ASSERT_TRUE(eventually([&] { return b->IsOwner(); }));
  EXPECT_EQ(b->TakeOvers(), 1);
  EXPECT_EQ(b->SendCommand(kOpenDrawer1), 0u);
  EXPECT_TRUE(bench.board().wait_command(kOpenDrawer1));
  EXPECT_EQ(start_ups.load(), 1);
  EXPECT_EQ(bench.count(kVersionRequest), 1u);
  EXPECT_EQ(b->shared().get(Shared32::PortOwned), 1u);
  b->Close();
  // With nobody left the port is free again.
  auto c = bench.link();
  ASSERT_EQ(c->Open(), 0u);
  EXPECT_TRUE(c->IsOwner());
}

class KcbLinkFastClock : public ::testing::Test {
 protected:
  KcbLinkFastClock() : fast_(50.0, 1000) { platform::clock::set_clock(&fast_); }
  ~KcbLinkFastClock() override { platform::clock::set_clock(nullptr); }
  platform::clock::ScaledClock fast_;
};

TEST_F(KcbLinkFastClock, CommandWithNoOwnerFailsWith112AfterSendReadyTimeout) {
  Bench bench;
  auto a = bench.link();
  auto b = bench.link();
  ASSERT_EQ(a->Open(), 0u);
  ASSERT_EQ(b->Open(), 0u);
  // The port disappears, so the hand-over fails and nobody owns the port.
  bench.map().erase("COM10");
  a->Close();
  const uint32_t t0 = platform::clock::tick_count();
  EXPECT_EQ(b->SendCommand(kOpenDrawer1), kOposETimeout);
  EXPECT_GE(platform::clock::tick_count() - t0, 3000u);
  EXPECT_TRUE(bench.log().has(kMsgTimeout, "waiting output thread ready"));
  EXPECT_FALSE(b->IsOwner());
  EXPECT_EQ(bench.count(kOpenDrawer1), 0u);
  // Once the port is back the non-owner takes it over at a later wake-up.
  bench.map().set("COM10", "vport:" + bench.vport());
}

TEST(KcbLinkWrite, CtsHeldOffGivesFourAttemptsAnd111) {
  Bench bench;
  bench.board().set_reset_timing({10, 100000, sim::KcbResetAnswer::CtsStaysOff});
  auto a = bench.link();
  auto b = bench.link();
  ASSERT_EQ(a->Open(), 0u);
  ASSERT_EQ(b->Open(), 0u);
  // The soft reset goes out without waiting for CTS and the board drops CTS for good.
  ASSERT_EQ(a->SendCommand(kSoftReset, true), 0u);
  ASSERT_TRUE(bench.board().wait_resets(1));
  ASSERT_TRUE(eventually([&] { return !b->RefreshCts(); }));

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(b->SendCommand(kOpenDrawer1), kOposEExtended);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, milliseconds(4 * 55 - 10));
  EXPECT_EQ(b->ResultCodeExtended(), static_cast<int32_t>(kOposEFailure));
  EXPECT_EQ(a->LastWriteAttempts(), 4);
  EXPECT_TRUE(bench.log().has(kMsgTimeout, "waiting CTS ON state"));
  EXPECT_EQ(bench.count(kOpenDrawer1), 0u);
  // Written regardless of CTS when asked to.
  EXPECT_EQ(b->SendCommand(kSoftReset, true), 0u);
  EXPECT_TRUE(eventually([&] { return bench.count(kSoftReset) == 2; }));
}

TEST(KcbLinkWrite, EscapesArePerformedOnThePort) {
  Bench bench;
  bench.board().set_reset_timing({10, 50, sim::KcbResetAnswer::Normal});
  auto a = bench.link();
  auto b = bench.link(KcbClass::Psu);
  ASSERT_EQ(a->Open(), 0u);
  ASSERT_EQ(b->Open(), 0u);
  EXPECT_EQ(b->SendEscape(platform::serial::kSetDtr), 0u);
  EXPECT_EQ(b->SendEscape(platform::serial::kClrDtr), 0u);
  EXPECT_TRUE(bench.board().wait_resets(1));
  EXPECT_EQ(bench.board().dtr_pulses(), 1);
  EXPECT_TRUE(bench.board().command_bytes().empty());
}

TEST(KcbLinkReaderOwner, OutOfSyncBytesWriteNoDiagnosticFile) {
  Bench bench;
  auto a = bench.link(KcbClass::Psu);
  ASSERT_EQ(a->Open(), 0u);
  ASSERT_TRUE(bench.board().send_raw("junk"));
  ASSERT_TRUE(bench.board().send_raw(sim::kcb_version_frame(2, 3)));
  ASSERT_TRUE(eventually([&] { return a->shared().byte(kVersionSecond) == 3; }));
  for (const char* path : {"c:\\cdtest\\tqkcbso.Log", "c:/cdtest/tqkcbso.Log", "/cdtest/tqkcbso.Log"}) {
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
  }
}

TEST(KcbLinkReaderOwner, CloseDuringANotificationDoesNotWaitItOut) {
  Bench bench;
  auto a = bench.link();
  ASSERT_EQ(a->Open(), 0u);
  KcbSharedData& shared = a->shared();
  shared.set(Shared32::StatusValid, 1);
  // Instances that never acknowledge: the owner would poll for five seconds.
  std::vector<std::unique_ptr<platform::sync::Presence>> hung;
  for (int i = 0; i < 5; ++i)
    hung.push_back(std::move(platform::sync::Presence::join(KcbLink::InputGroup(KcbClass::Drawer)).object));
  const uint32_t changes = shared.get(Shared32::DrawerChangeCount);
  ASSERT_TRUE(bench.board().send_frames({sim::kcb_status_frame(0, 0x81)}));
  ASSERT_TRUE(eventually([&] { return shared.get(Shared32::DrawerChangeCount) == changes + 1; }));
  ASSERT_TRUE(eventually([&] { return static_cast<int32_t>(shared.get(Shared32::DrawerAcksOutstanding)) == 5; }));
  const auto t0 = std::chrono::steady_clock::now();
  a->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, milliseconds(1000));
}

// ---- Reader ----

struct WireCase {
  const char* name;
  std::string before;  // sent before the status frame
  sim::Split split;    // how the status frame is cut
};
void PrintTo(const WireCase& row, std::ostream* os) { *os << row.name; }

class KcbLinkReader : public ::testing::TestWithParam<WireCase> {};

TEST_P(KcbLinkReader, StatusReachesEveryInstance) {
  const WireCase& c = GetParam();
  Bench bench;
  std::atomic<int> b_seen{0}, c_seen{0};
  auto a = bench.link();
  auto b = bench.link(KcbClass::Drawer, [&](KcbLink::Options& o) { o.on_take_over = [&](KcbLink&) { ++b_seen; }; });
  auto d = bench.link(KcbClass::Drawer, [&](KcbLink::Options& o) { o.on_take_over = [&](KcbLink&) { ++c_seen; }; });
  ASSERT_EQ(a->Open(), 0u);
  ASSERT_EQ(b->Open(), 0u);
  ASSERT_EQ(d->Open(), 0u);
  ASSERT_TRUE(eventually([&] { return b_seen >= 1 && c_seen >= 1; }));  // their first take
  KcbSharedData& shared = a->shared();
  shared.set(Shared32::StatusValid, 1);
  const uint32_t changes = shared.get(Shared32::DrawerChangeCount);
  const int b0 = b_seen, c0 = c_seen;

  if (!c.before.empty()) {
    ASSERT_TRUE(bench.board().send_raw(c.before));
  }
  ASSERT_TRUE(bench.board().send_frames({sim::kcb_status_frame(0, 0x81)}, c.split));
  ASSERT_TRUE(eventually([&] { return shared.get(Shared32::DrawerChangeCount) == changes + 1; }));
  EXPECT_EQ(shared.get(Shared32::Drawer1Open), 1u);
  EXPECT_EQ(shared.get(Shared32::Drawer2Open), 0u);
  ASSERT_TRUE(eventually([&] { return b_seen == b0 + 1 && c_seen == c0 + 1; }));
  EXPECT_TRUE(eventually([&] { return static_cast<int32_t>(shared.get(Shared32::DrawerAcksOutstanding)) <= 0; }));
  // Nothing else was taken for a status.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(shared.get(Shared32::DrawerChangeCount), changes + 1);
  shared.set(Shared32::StatusValid, 0);
}

const std::string kZ12(12, 'z');

INSTANTIATE_TEST_SUITE_P(Kcb, KcbLinkReader,
                         ::testing::Values(WireCase{"Whole", "", {}},
                                           WireCase{"SplitAcrossReads", "", sim::Split{{2, 4}, 60}},
                                           WireCase{"GarbageBefore", "ab\x00q"s, {}},
                                           WireCase{"TypeTwoNeverCompletes", sim::kcb_odd_frame(2, "abcd") + kZ12, {}},
                                           WireCase{"TypeFourNeverCompletes", sim::kcb_odd_frame(4, "abcd") + kZ12, {}},
                                           WireCase{"TypeAboveFour", "\x1B\x07"s + kZ12, {}}),
                         [](const auto& row) { return std::string(row.param.name); });

struct FrameCase {
  const char* name;
  std::string frame;
  std::function<void(Bench&, KcbLink&)> check;
};
void PrintTo(const FrameCase& row, std::ostream* os) { *os << row.name; }

class KcbLinkFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(KcbLinkFrames, Handled) {
  Bench bench;
  auto a = bench.link();
  ASSERT_EQ(a->Open(), 0u);
  a->shared().set(Shared32::ReplyAwaited, 1);
  a->ResponseReceivedEvent().reset();
  a->shared().set(Shared32::StatusValid, 1);
  ASSERT_TRUE(bench.board().send_raw(GetParam().frame));
  GetParam().check(bench, *a);
  a->shared().set(Shared32::ReplyAwaited, 0);
  a->shared().set(Shared32::StatusValid, 0);
}

bool responded(KcbLink& l) { return l.ResponseReceivedEvent().wait(5000).acquired(); }

INSTANTIATE_TEST_SUITE_P(
    Kcb, KcbLinkFrames,
    ::testing::Values(FrameCase{"VersionStored", sim::kcb_version_frame(0x01, 0x10),
                                [](Bench&, KcbLink& l) {
                                  ASSERT_TRUE(responded(l));
                                  EXPECT_TRUE(eventually([&] { return l.shared().firmware_version() == 0x0110; }));
                                  EXPECT_EQ(l.shared().byte(kVersionSecond), 0x10);
                                }},
                      FrameCase{"StatusErrorByteOnlyLogged", sim::kcb_status_frame(0x08, 0x83, 0x00, 0x05),
                                [](Bench& b, KcbLink& l) {
                                  ASSERT_TRUE(responded(l));
                                  ASSERT_TRUE(eventually([&] { return b.log().has(kMsgBoardError, ""); }));
                                  for (const auto& e : b.log().entries()) {
                                    if (e.id == kMsgBoardError) {
                                      EXPECT_EQ(e.data, "\x08\x83\x00\x05"s);
                                    }
                                  }
                                  EXPECT_EQ(l.shared().get(Shared32::Drawer1Open), 0u);
                                }},
                      FrameCase{"SettingReportTakesThePsuSetting", sim::kcb_setting_frame(2, 0x11, 0x42),
                                [](Bench&, KcbLink& l) {
                                  ASSERT_TRUE(responded(l));
                                  EXPECT_TRUE(eventually([&] { return l.PsuSetting() == 0x11; }));
                                }},
                      FrameCase{"SettingReportOfAnotherKind",
                                sim::kcb_setting_frame(1, 0x11) + sim::kcb_version_frame(1, 2),
                                [](Bench&, KcbLink& l) {
                                  EXPECT_TRUE(eventually([&] { return l.shared().firmware_version() == 0x0102; }));
                                  EXPECT_EQ(l.PsuSetting(), 0);
                                }}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace opos::tqkcbso

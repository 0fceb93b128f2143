// Board initialisation and hard reset against the board simulator, on a fast clock.
#include "so/TqKCBSO/kcb_messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "so/TqKCBSO/tests/kcb_bench.h"

namespace opos::tqkcbso {
namespace {

using namespace std::string_literals;

constexpr double kSpeed = 10.0;

class KcbFastClock : public ::testing::Test {
 protected:
  KcbFastClock() : fast_(kSpeed, 1000) { platform::clock::set_clock(&fast_); }
  ~KcbFastClock() override { platform::clock::set_clock(nullptr); }
  platform::clock::ScaledClock fast_;
};

std::string cmd(uint8_t c, uint8_t a) { return kcb_command(c, a); }

TEST(KcbMessagesText, ExecuteMode) {
  EXPECT_EQ(execute_mode_from_text("CRAM"), 2);
  EXPECT_EQ(execute_mode_from_text("cRaM"), 2);
  EXPECT_EQ(execute_mode_from_text("CRAM "), 1);
  EXPECT_EQ(execute_mode_from_text(""), 1);
}

struct InitCase {
  const char* name;
  uint8_t version_second;
  int execute_mode;
  std::vector<std::string> commands;
  uint8_t board_kind;
  // Index of a command and the least system ms after the previous one.
  std::vector<std::pair<std::size_t, int>> waits;
};
void PrintTo(const InitCase& row, std::ostream* os) { *os << row.name; }

class KcbInitBoard : public KcbFastClock, public ::testing::WithParamInterface<InitCase> {};

TEST_P(KcbInitBoard, CommandsInOrderWithTheirWaits) {
  const InitCase& c = GetParam();
  Bench bench;
  bench.board().set_firmware_version(0x01, c.version_second);
  auto a = bench.link(KcbClass::Drawer, [&](KcbLink::Options& o) {
    o.owner_start_up = [&](KcbLink& l) { return KcbMessages(l, c.execute_mode).OwnerStartUp(); };
  });
  ASSERT_EQ(a->Open(), 0u);
  // Written by the time Open returns; the board takes the last bytes off the line a little later.
  EXPECT_TRUE(bench.board().wait_commands(c.commands.size()));
  EXPECT_EQ(bench.board().command_bytes(), c.commands);
  EXPECT_EQ(a->shared().byte(kBoardKind), c.board_kind);
  EXPECT_EQ(a->shared().get(Shared32::StatusValid), 1u);
  EXPECT_EQ(a->shared().firmware_version(), (0x0100 + c.version_second));
  auto sent = bench.board().commands();
  ASSERT_EQ(sent.size(), c.commands.size());
  // The board may take the earlier command off the line late, which shortens the gap it sees.
  constexpr double kArrivalLagMs = 10;
  for (auto [i, ms] : c.waits) {
    const auto gap = sent[i].time - sent[i - 1].time;
    const double real_ms = std::chrono::duration<double, std::milli>(gap).count();
    EXPECT_GE(real_ms, ms / kSpeed - kArrivalLagMs) << i;
  }
  // A second instance does not initialise the board.
  auto b = bench.link(KcbClass::Psu, [&](KcbLink::Options& o) {
    o.owner_start_up = [&](KcbLink& l) { return KcbMessages(l, c.execute_mode).OwnerStartUp(); };
  });
  ASSERT_EQ(b->Open(), 0u);
  EXPECT_EQ(bench.board().command_bytes().size(), c.commands.size());
}

INSTANTIATE_TEST_SUITE_P(Kcb, KcbInitBoard,
                         ::testing::Values(InitCase{"StandardBoard",
                                                    0x0F,
                                                    1,
                                                    {cmd(8, 2), cmd(10, 1), cmd(11, 1), cmd(2, 0x11), cmd(11, 1),
                                                     cmd(2, 0), cmd(11, 1), cmd(4, 4), cmd(8, 1)},
                                                    1,
                                                    {{1, 250}, {4, 500}, {6, 300}}},
                                           InitCase{"ThreeFanBoard",
                                                    0x10,
                                                    1,
                                                    {cmd(8, 2), cmd(10, 1), cmd(11, 1), cmd(14, 3), cmd(2, 0x11),
                                                     cmd(11, 1), cmd(2, 0), cmd(11, 1), cmd(4, 4), cmd(8, 1)},
                                                    3,
                                                    {{1, 250}, {5, 500}, {7, 300}}},
                                           InitCase{"ExecuteModeCram",
                                                    0x05,
                                                    2,
                                                    {cmd(8, 2), cmd(7, 2), cmd(10, 1), cmd(11, 1), cmd(2, 0x11),
                                                     cmd(11, 1), cmd(2, 0), cmd(11, 1), cmd(4, 4), cmd(8, 1)},
                                                    1,
                                                    {{1, 250}, {2, 4000}}}),
                         [](const auto& row) { return std::string(row.param.name); });

struct ResetCase {
  const char* name;
  bool dtr;
  sim::KcbResetAnswer answer;
  uint32_t result;
  const char* step;  // logged on failure
};
void PrintTo(const ResetCase& row, std::ostream* os) { *os << row.name; }

class KcbHardReset : public KcbFastClock, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(KcbHardReset, ByDtrPulseOrSoftReset) {
  const ResetCase& c = GetParam();
  Bench bench;
  bench.board().set_reset_timing({100, 2000, c.answer});
  auto a = bench.link(KcbClass::Drawer, [&](KcbLink::Options& o) {
    o.settings.DTR_Reset = c.dtr;
    o.settings.HardReset_Time = 1000;
    o.settings.HardReset_Total = 4000;
  });
  ASSERT_EQ(a->Open(), 0u);
  KcbMessages m(*a, 1);
  EXPECT_EQ(m.HardReset(2), c.result);
  EXPECT_EQ(bench.board().resets(), 1);
  EXPECT_EQ(bench.board().dtr_pulses(), c.dtr ? 1 : 0);
  EXPECT_EQ(a->shared().get(Shared32::HardResetInProgress), 0u);
  if (c.result == 0) {
    std::vector<std::string> want = {cmd(11, 1), cmd(2, 0), cmd(4, 4), cmd(8, 1)};
    if (!c.dtr) want.insert(want.begin(), cmd(6, 3));
    EXPECT_TRUE(bench.board().wait_commands(want.size()));
    EXPECT_EQ(bench.board().command_bytes(), want);
  } else {
    EXPECT_TRUE(bench.log().has(kMsgPortStepFailed, c.step));
  }
}

INSTANTIATE_TEST_SUITE_P(Kcb, KcbHardReset,
                         ::testing::Values(ResetCase{"DtrPulse", true, sim::KcbResetAnswer::Normal, 0, ""},
                                           ResetCase{"SoftReset", false, sim::KcbResetAnswer::Normal, 0, ""},
                                           ResetCase{"DtrCtsStaysOn", true, sim::KcbResetAnswer::CtsStaysOn,
                                                     kOposEFailure, "to start hardware reset"},
                                           ResetCase{"SoftCtsStaysOn", false, sim::KcbResetAnswer::CtsStaysOn,
                                                     kOposEFailure, "to start software reset"},
                                           ResetCase{"DtrCtsNeverBack", true, sim::KcbResetAnswer::CtsStaysOff,
                                                     kOposEFailure, "to done hardware reset"},
                                           ResetCase{"SoftCtsNeverBack", false, sim::KcbResetAnswer::CtsStaysOff,
                                                     kOposEFailure, "to done software reset"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(KcbFastClock, SilentBoardFailsOpenWith107) {
  Bench bench;
  bench.board().set_firmware_version(1, 5);
  auto a = bench.link(KcbClass::Drawer, [&](KcbLink::Options& o) {
    o.owner_start_up = [&](KcbLink& l) { return KcbMessages(l, 1).OwnerStartUp(); };
  });
  bench.silence(true);
  EXPECT_EQ(a->Open(), kOposENoHardware);
  EXPECT_TRUE(bench.log().has(kMsgNoMessage, ""));
  EXPECT_FALSE(a->IsOpen());
}

}  // namespace
}  // namespace opos::tqkcbso

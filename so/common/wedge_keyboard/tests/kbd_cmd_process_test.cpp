// The command path across processes: one firmware record for all, commands that never
// interleave, and a holder of "TQKBDCMD.DLL Process" killed between frames or in the middle of
// one.
#include <gtest/gtest.h>

#include <thread>

#include "opos/opos.h"
#include "so/common/wedge_keyboard/kbd_cmd.h"
#include "so/common/wedge_keyboard/tests/kbd_cmd_test_support.h"
#include "tests/support/child_process.h"

using namespace kbdcmd_test;
using opos::test::Child;

namespace {

constexpr const char* kReady = "tqkbdcmd-test child ready";

std::unique_ptr<psync::Event> ready_event() {
  auto e = psync::Event::create(kReady, true, false);
  return std::move(e.object);
}

[[noreturn]] void hang() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Queries the firmware with an empty section and no device-key numbers; 0 when it found 5 and 12
// without asking.
OPOS_CHILD_ROLE(query_firmware) {
  auto cmd = open_path(kcmd::KbdCmdVariant::Msr);
  if (!cmd) return 2;
  Section s;
  kcmd::FirmwareQuery q;
  q.section = s.fields();
  q.rounds = 0;
  if (cmd->QueryKeyboardFirmware(q) != 0) return 3;
  return s.number1 == 5 && s.number2 == 12 ? 0 : 4;
}

// Takes the command mutex, says so, and waits to be killed.
OPOS_CHILD_ROLE(hold_command_mutex) {
  auto cmd = open_path(kcmd::KbdCmdVariant::Keylock);
  if (!cmd) return 2;
  kcmd::CKbdCmd::CommandLock lock(*cmd);
  ready_event()->set();
  hang();
}

// Sends a frame by the direct path and, after its second byte, says so and waits to be killed.
OPOS_CHILD_ROLE(die_in_a_frame) {
  int bytes = 0;
  kcmd::KbdCmdOptions options;
  options.pause = [&](int32_t) {
    if (++bytes == 2) {
      ready_event()->set();
      hang();
    }
  };
  auto cmd = open_path(kcmd::KbdCmdVariant::Keylock, options, 1);
  if (!cmd) return 2;
  cmd->SendLockedCommand(5);  // 14: never finished here
  return 3;
}

// Sends command `args[0]` `args[1]` times.
OPOS_CHILD_ROLE(send_many) {
  auto cmd = open_path(kcmd::KbdCmdVariant::Keylock);
  if (!cmd) return 2;
  const int command = std::stoi(args.at(0));
  for (int i = 0; i < std::stoi(args.at(1)); ++i)
    if (cmd->SendLockedCommand(command) != 0) return 3;
  return 0;
}

class Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    ready_ = ready_event();
    ASSERT_NE(ready_, nullptr);
    ready_->reset();
    bench_.keyboard.set_silent(true);
  }
  Bench bench_;
  std::unique_ptr<psync::Event> ready_;
};

TEST_F(Processes, OneFirmwareRecordServesEveryProcess) {
  auto cmd = open_path(kcmd::KbdCmdVariant::Keylock);
  ASSERT_NE(cmd, nullptr);
  Section s;
  kcmd::FirmwareQuery q;
  q.section = s.fields();
  q.keyboard_type = 5;
  q.firmware_version = 12;
  ASSERT_EQ(cmd->QueryKeyboardFirmware(q), 0);
  EXPECT_EQ(Child::spawn("query_firmware").wait(), 0);
  EXPECT_TRUE(bench_.keyboard.bytes().empty());  // nobody asked the keyboard
}

// This process has the path open all along, as a second device object would.
TEST_F(Processes, AKilledHolderOfTheCommandMutexHoldsNothingBack) {
  auto cmd = open_path(kcmd::KbdCmdVariant::Keylock);
  ASSERT_NE(cmd, nullptr);
  Child child = Child::spawn("hold_command_mutex");
  ASSERT_TRUE(ready_->wait(20000).acquired());
  child.kill();
  child.wait();
  EXPECT_EQ(cmd->SendLockedCommand(3), 0);
  ASSERT_TRUE(bench_.keyboard.wait_commands(1));
  EXPECT_EQ(bench_.keyboard.codes(), std::vector<uint8_t>{0x11});
  EXPECT_TRUE(bench_.keyboard.broken().empty());
}

// Without the rest of the dead holder's frame the keyboard would take the next sender's first
// half as the dead frame's code (7F) and its second half as a plain setting.
TEST_F(Processes, AHolderKilledInAFrameHasItsFrameFinishedFirst) {
  SystemVersion version("4.10");
  auto cmd = open_path(kcmd::KbdCmdVariant::Keylock, {}, 0);
  ASSERT_NE(cmd, nullptr);
  Child child = Child::spawn("die_in_a_frame");
  ASSERT_TRUE(ready_->wait(20000).acquired());
  child.kill();
  child.wait();
  EXPECT_EQ(cmd->SendLockedCommand(3), 0);
  ASSERT_TRUE(bench_.keyboard.wait_commands(2));
  EXPECT_EQ(bench_.keyboard.codes(), (std::vector<uint8_t>{0x14, 0x11}));
  EXPECT_TRUE(bench_.keyboard.broken().empty());
  EXPECT_EQ(cmd->SendLockedCommand(4), 0);  // the mutex is an ordinary one again
  ASSERT_TRUE(bench_.keyboard.wait_commands(3));
  EXPECT_EQ(bench_.keyboard.codes().back(), 0x12);
}

struct Interleave {
  const char* name;
  const char* version;
};

class NeverInterleave : public ::testing::TestWithParam<Interleave> {};

TEST_P(NeverInterleave, CommandsOfTwoProcessesStayWhole) {
  SystemVersion version(GetParam().version);
  Bench bench;
  bench.keyboard.set_silent(true);
  constexpr int kEach = 25;
  Child child = Child::spawn("send_many", {"4", std::to_string(kEach)});
  auto cmd = open_path(kcmd::KbdCmdVariant::Keylock, {}, 0);
  ASSERT_NE(cmd, nullptr);
  for (int i = 0; i < kEach; ++i) ASSERT_EQ(cmd->SendLockedCommand(3), 0);
  EXPECT_EQ(child.wait(), 0);
  ASSERT_TRUE(bench.keyboard.wait_commands(2 * kEach));
  EXPECT_TRUE(bench.keyboard.broken().empty());
  std::size_t mine = 0, theirs = 0;
  for (uint8_t c : bench.keyboard.codes()) (c == 0x11 ? mine : theirs) += 1;
  EXPECT_EQ(mine, static_cast<std::size_t>(kEach));
  EXPECT_EQ(theirs, static_cast<std::size_t>(kEach));
}

INSTANTIATE_TEST_SUITE_P(Paths, NeverInterleave,
                         ::testing::Values(Interleave{"keyboard_device", "NT"}, Interleave{"controller", "4.10"}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

}  // namespace

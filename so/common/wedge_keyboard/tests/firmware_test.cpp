// The firmware-version query: the device key's numbers, the shared record, the section's copy,
// and the question to the keyboard, whose Alt-number answer a hook on the asking thread decodes
// while the query pumps.
#include <gtest/gtest.h>

#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "so/common/wedge_keyboard/kbd_cmd.h"
#include "so/common/wedge_keyboard/tests/kbd_cmd_test_support.h"

using namespace kbdcmd_test;

namespace {

class Firmware : public ::testing::Test {
 protected:
  void SetUp() override {
    cmd_ = open_path(kcmd::KbdCmdVariant::Keylock);
    ASSERT_NE(cmd_, nullptr);
    answer_ = make_event(false);
    query_.section = section_.fields();
    query_.answer = answer_.get();
    query_.rounds = 50;
  }
  void TearDown() override {
    if (hook_) pk::unhook_windows_hook_ex(hook_);
  }
  // The decoder on this thread, once the keyboard's keys are read for the hooks.
  void hook(int kind) {
    hook_ = install_decoder(kind, section_, *answer_);
    ASSERT_NE(hook_, 0u);
    ASSERT_TRUE(bench_.keyboard.wait_reading());
  }
  std::size_t firmware_requests() {
    std::size_t n = 0;
    for (uint8_t c : bench_.keyboard.codes()) n += c == kcmd::kCodeFirmware;
    return n;
  }

  Bench bench_;
  std::unique_ptr<kcmd::CKbdCmd> cmd_;
  std::unique_ptr<psync::Event> answer_;
  Section section_;
  kcmd::FirmwareQuery query_;
  pk::Hhook hook_ = 0;
};

TEST_F(Firmware, TheDeviceKeysNumbersWinAndNothingIsAsked) {
  query_.keyboard_type = 5;
  query_.firmware_version = 12;
  EXPECT_EQ(cmd_->QueryKeyboardFirmware(query_), opos::kSuccess);
  EXPECT_EQ(section_.number1 * 1000 + section_.number2, 5012u);
  EXPECT_EQ(cmd_->FwVersion().FwMajor, 5u);
  EXPECT_EQ(cmd_->FwVersion().FwMinor, 12u);
  EXPECT_TRUE(bench_.keyboard.bytes().empty());
}

TEST_F(Firmware, TheRecordAndThenTheSectionAreUsedBeforeTheKeyboardIsAsked) {
  section_.number1 = 7;
  section_.number2 = 3;
  EXPECT_EQ(cmd_->QueryKeyboardFirmware(query_), opos::kSuccess);  // the section fills the record
  EXPECT_EQ(cmd_->FwVersion().FwMajor, 7u);
  Section other;
  query_.section = other.fields();
  EXPECT_EQ(cmd_->QueryKeyboardFirmware(query_), opos::kSuccess);  // the record fills the section
  EXPECT_EQ(other.number1, 7u);
  EXPECT_EQ(other.number2, 3u);
  EXPECT_EQ(firmware_requests(), 0u);
}

struct AskRow {
  const char* name;
  const char* version;
  int kind;
};

class FirmwareAsked : public ::testing::TestWithParam<AskRow> {};

TEST_P(FirmwareAsked, TheAnswerIsDecodedByTheHookWhileTheQueryPumps) {
  SystemVersion version(GetParam().version);
  Bench bench;
  bench.keyboard.set_firmware(50, 12);
  auto cmd = open_path(kcmd::KbdCmdVariant::Keylock);
  ASSERT_NE(cmd, nullptr);
  auto answer = make_event(false);
  Section section;
  const pk::Hhook hook = install_decoder(GetParam().kind, section, *answer);
  ASSERT_NE(hook, 0u);
  ASSERT_TRUE(bench.keyboard.wait_reading());
  int begun = 0, ended = 0;
  kcmd::FirmwareQuery q;
  q.section = section.fields();
  q.answer = answer.get();
  q.rounds = 600;
  q.request_begins = [&] {
    ++begun;
    EXPECT_EQ(section.pending, 1u);
  };
  q.request_ends = [&] { ++ended; };
  EXPECT_EQ(cmd->QueryKeyboardFirmware(q), opos::kSuccess);
  pk::unhook_windows_hook_ex(hook);
  EXPECT_EQ(section.number1, 50u);
  EXPECT_EQ(section.number2, 12u);
  EXPECT_EQ(cmd->FwVersion().FwMajor, 50u);
  EXPECT_EQ(cmd->FwVersion().FwMinor, 12u);
  EXPECT_EQ(section.pending, 0u);
  EXPECT_EQ(section.complete, 0u);
  EXPECT_EQ(begun, 1);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(bench.keyboard.codes(), std::vector<uint8_t>{kcmd::kCodeFirmware});
  for (const auto& r : bench.keyboard.reports())
    EXPECT_TRUE(r.synthesized || !r.passed);  // no application saw the answer
}

INSTANTIATE_TEST_SUITE_P(Layouts, FirmwareAsked,
                         ::testing::Values(AskRow{"NT", "NT", pk::WH_KEYBOARD_LL},
                                           AskRow{"NT_ordinary", "NT", pk::WH_KEYBOARD},
                                           AskRow{"Windows98_ordinary", "4.10", pk::WH_KEYBOARD}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// Detect_Timeout 5000: 51 rounds of 100 ms, on a clock twenty times as fast.
TEST_F(Firmware, WithoutAnAnswerTheQueryGivesUpAndReports) {
  platform::clock::ScaledClock fast(20.0, 1000);
  platform::clock::set_clock(&fast);
  bench_.keyboard.set_silent(true);
  int reported = 0;
  query_.no_answer = [&] { ++reported; };
  const uint32_t start = platform::clock::tick_count();
  const long result = cmd_->QueryKeyboardFirmware(query_);
  const uint32_t waited = platform::clock::ticks_between(start, platform::clock::tick_count());
  platform::clock::set_clock(nullptr);
  EXPECT_EQ(result, opos::kNoHardware);
  EXPECT_EQ(reported, 1);
  EXPECT_GE(waited, 5100u);
  EXPECT_EQ(cmd_->FwVersion().FwMajor, 0u);
  EXPECT_EQ(section_.pending, 0u);
  EXPECT_EQ(firmware_requests(), 1u);
}

TEST_F(Firmware, ThePosKeyboardAlwaysAsksAndReportsNothing) {
  auto pos = open_path(kcmd::KbdCmdVariant::PosKeyboard);
  ASSERT_NE(pos, nullptr);
  hook(pk::WH_KEYBOARD);
  query_.keyboard_type = 5;  // a POSKeyboard device key has no such values
  query_.firmware_version = 12;
  query_.rounds = 30;
  int reported = 0;
  query_.no_answer = [&] { ++reported; };
  EXPECT_EQ(pos->QueryKeyboardFirmware(query_), opos::kSuccess);
  EXPECT_EQ(section_.number1, 50u);
  EXPECT_EQ(firmware_requests(), 1u);
  EXPECT_EQ(reported, 0);
}

}  // namespace

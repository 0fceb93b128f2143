// The command path against the simulated POS keyboard, at the level of the Service Objects'
// DirectIO commands: which frame goes out by which path, what is refused, the pauses of the
// direct path, a controller that never empties, the keyboard set-up and the typematic setting.
#include "so/common/wedge_keyboard/kbd_cmd.h"

#include <gtest/gtest.h>

#include <vector>

#include "opos/opos.h"
#include "so/common/wedge_keyboard/tests/kbd_cmd_test_support.h"

using namespace kbdcmd_test;

namespace {

struct CommandRow {
  const char* name;
  int command;
  uint8_t code;
};

const CommandRow kKeylockCommands[] = {
    {"2 pass-through 2F", 2, 0x2F},   {"3 click 600 Hz", 3, 0x11},      {"4 click 1200 Hz", 4, 0x12},
    {"5 click 2400 Hz", 5, 0x14},     {"6 click off", 6, 0x1F},         {"7 pass-through 20", 7, 0x20},
    {"8 pass-through 21", 8, 0x21},   {"9 pass-through 22", 9, 0x22},   {"10 pass-through 24", 10, 0x24},
    {"11 pass-through 25", 11, 0x25}, {"12 pass-through 26", 12, 0x26}, {"13 pass-through 28", 13, 0x28},
    {"14 pass-through 29", 14, 0x29}, {"15 pass-through 2A", 15, 0x2A}, {"16 key position", 16, 0x01},
};

struct PathRow {
  const char* version;
  sim::KeyboardPath path;
};

class KeylockCommands : public ::testing::TestWithParam<PathRow> {};

TEST_P(KeylockCommands, GoOutAsFramesByThePathOfTheSystem) {
  SystemVersion version(GetParam().version);
  Bench bench;
  bench.keyboard.set_silent(true);
  auto cmd = open_path(kcmd::KbdCmdVariant::Keylock);
  ASSERT_NE(cmd, nullptr);
  for (const CommandRow& row : kKeylockCommands) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(cmd->SendLockedCommand(row.command), opos::kSuccess);
  }
  ASSERT_TRUE(bench.keyboard.wait_commands(std::size(kKeylockCommands)));
  const auto commands = bench.keyboard.commands();
  for (std::size_t i = 0; i < std::size(kKeylockCommands); ++i) {
    SCOPED_TRACE(kKeylockCommands[i].name);
    EXPECT_EQ(commands[i].code, kKeylockCommands[i].code);
    EXPECT_EQ(commands[i].path, GetParam().path);
    EXPECT_FALSE(commands[i].mixed_paths);
  }
  EXPECT_TRUE(bench.keyboard.broken().empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, KeylockCommands,
                         ::testing::Values(PathRow{"NT", sim::KeyboardPath::Device},
                                           PathRow{"4.10", sim::KeyboardPath::Controller}),
                         [](const auto& row_info) {
                           return std::string(row_info.param.path == sim::KeyboardPath::Device ? "keyboard_device"
                                                                                               : "controller");
                         });

struct RefusedRow {
  const char* name;
  kcmd::KbdCmdVariant variant;
  const char* version;
  int command;
  long result;
};

TEST(Commands, OutsideTheirRangeAreRefusedAndNothingIsSent) {
  const RefusedRow rows[] = {
      {"Keylock 0", kcmd::KbdCmdVariant::Keylock, "NT", 0, opos::kIllegal},
      {"Keylock 17", kcmd::KbdCmdVariant::Keylock, "NT", 17, opos::kIllegal},
      {"Keylock 17 direct", kcmd::KbdCmdVariant::Keylock, "4.10", 17, opos::kIllegal},
      {"MSR 5", kcmd::KbdCmdVariant::Msr, "NT", 5, 1},
      {"MSR 0", kcmd::KbdCmdVariant::Msr, "4.10", 0, 1},
      {"POSKeyboard above 7F on the device path", kcmd::KbdCmdVariant::PosKeyboard, "NT", 0x8E, opos::kIllegal},
      {"POSKeyboard byte the device cannot make", kcmd::KbdCmdVariant::PosKeyboard, "NT", 0x0E, opos::kIllegal},
  };
  for (const RefusedRow& row : rows) {
    SCOPED_TRACE(row.name);
    SystemVersion version(row.version);
    Bench bench;
    auto cmd = open_path(row.variant);
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->SendLockedCommand(row.command), row.result);
    EXPECT_TRUE(bench.keyboard.bytes().empty());
  }
}

TEST(Commands, TheMsrAndThePosKeyboardSendTheirCodes) {
  SystemVersion version("NT");
  Bench bench;
  bench.keyboard.set_silent(true);
  auto msr = open_path(kcmd::KbdCmdVariant::Msr);
  auto pos = open_path(kcmd::KbdCmdVariant::PosKeyboard);
  ASSERT_TRUE(msr && pos);
  EXPECT_EQ(msr->SendLockedCommand(2, kcmd::MsrTrackMask(7, 7, 10)), 0);  // read tracks 1 to 3
  EXPECT_EQ(msr->SendLockedCommand(3), 0);
  EXPECT_EQ(msr->SendLockedCommand(4), 0);
  EXPECT_EQ(pos->SendLockedCommand(0x03), 0);
  EXPECT_EQ(pos->SendLockedCommand(0x1F), 0);
  ASSERT_TRUE(bench.keyboard.wait_commands(5));
  EXPECT_EQ(bench.keyboard.codes(), (std::vector<uint8_t>{0x67, 0x40, 0x06, 0x03, 0x1F}));
}

// On the keyboard device each half is one typematic request: 2F is (1000 ms, 2/s), then (500 ms, 8/s).
TEST(Commands, OnTheNtFamilyAFrameIsTwoTypematicRequests) {
  SystemVersion version("NT");
  Bench bench;
  auto cmd = open_path(kcmd::KbdCmdVariant::Keylock);
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->SendLockedCommand(2), 0);
  ASSERT_TRUE(bench.keyboard.wait_commands(1));
  std::string bytes;
  for (const auto& b : bench.keyboard.bytes()) {
    EXPECT_EQ(b.path, sim::KeyboardPath::Device);
    bytes += static_cast<char>(b.byte);
  }
  EXPECT_EQ(bytes, "\xF3\x7F\xF3\x2F");
  const auto table = kcmd::TypematicCodeTable(kcmd::KbdCmdVariant::Keylock);
  auto row = [&](uint8_t b) {
    for (const auto& r : table)
      if (r.byte == b) return r;
    return kcmd::TypematicRow{};
  };
  EXPECT_EQ(row(0x7F).delay, 1000);
  EXPECT_EQ(row(0x7F).rate, 2);
  EXPECT_EQ(row(0x2F).delay, 500);
  EXPECT_EQ(row(0x2F).rate, 8);
}

struct PauseRow {
  const char* name;
  kcmd::KbdCmdVariant variant;
  const char* version;
  int32_t command_byte_delay;
  std::vector<int32_t> pauses;  // one entry per pause, its rounds
};

TEST(Commands, TheDirectPathPausesAfterEachByteAsTheVersionSays) {
  const PauseRow rows[] = {
      {"Windows 95 without a value: no pause", kcmd::KbdCmdVariant::Keylock, "4.0", -1, {}},
      {"Windows 98 without a value: 8 rounds", kcmd::KbdCmdVariant::Keylock, "4.10", -1, {8, 8, 8, 8}},
      {"a value of its own", kcmd::KbdCmdVariant::Msr, "4.0", 3, {3, 3, 3, 3}},
      {"zero: none", kcmd::KbdCmdVariant::Keylock, "4.10", 0, {}},
      {"the POS keyboard never pauses", kcmd::KbdCmdVariant::PosKeyboard, "4.10", 5, {}},
  };
  for (const PauseRow& row : rows) {
    SCOPED_TRACE(row.name);
    SystemVersion version(row.version);
    Bench bench;
    bench.keyboard.set_silent(true);
    std::vector<int32_t> pauses;
    kcmd::KbdCmdOptions options;
    options.pause = [&](int32_t rounds) { pauses.push_back(rounds); };
    auto cmd = open_path(row.variant, options, row.command_byte_delay);
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->SendLockedCommand(row.variant == kcmd::KbdCmdVariant::PosKeyboard ? 0x11 : 3), 0);
    EXPECT_EQ(pauses, row.pauses);
    ASSERT_TRUE(bench.keyboard.wait_commands(1));
    EXPECT_EQ(bench.keyboard.commands()[0].path, sim::KeyboardPath::Controller);
  }
}

TEST(Commands, AControllerThatNeverEmptiesStopsTheFrame) {
  SystemVersion version("4.10");
  Bench bench;
  auto keylock = open_path(kcmd::KbdCmdVariant::Keylock, {}, 0);
  auto pos = open_path(kcmd::KbdCmdVariant::PosKeyboard);
  ASSERT_TRUE(keylock && pos);
  bench.keyboard.set_busy(true);
  EXPECT_EQ(keylock->SendLockedCommand(3), kcmd::kControllerNotReady);
  EXPECT_EQ(keylock->WriteKbdControllerByte(0xF3), kcmd::kControllerNotReady);  // still full: nothing written
  EXPECT_EQ(pos->SendLockedCommand(0x11), opos::kFailure);
  EXPECT_TRUE(bench.keyboard.bytes().empty());
}

TEST(KeyboardSetUp, SwitchesNumLockOnForTheKeypadDigits) {
  struct Row {
    const char* name;
    const char* version;
    bool numlock_before;
    bool ignore_numlock;
    std::size_t synthesized;  // key events the keyboard service reports made
  };
  const Row rows[] = {
      {"NT, NumLock off: pressed and released", "NT", false, false, 2},
      {"NT, NumLock on already", "NT", true, false, 0},
      {"NT, Ignore_Numlock", "NT", false, true, 0},
      {"9x: the toggle bit is set", "4.10", false, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SystemVersion version(row.version);
    Bench bench;
    pk::KeyboardState state{};
    state[pk::VK_NUMLOCK] = row.numlock_before ? 1 : 0;
    pk::set_keyboard_state(state);
    kcmd::CKbdCmd cmd(variant_options(kcmd::KbdCmdVariant::Keylock));
    ASSERT_TRUE(cmd.GetVersionEx());
    cmd.KeyboardSetUp(row.ignore_numlock);
    if (row.synthesized) {
      ASSERT_TRUE(bench.keyboard.wait_reports(row.synthesized));
    }
    const auto reports = bench.keyboard.reports();
    ASSERT_EQ(reports.size(), row.synthesized);
    for (const auto& r : reports) {
      EXPECT_TRUE(r.synthesized);
      EXPECT_EQ(r.vk, pk::VK_NUMLOCK);
    }
    EXPECT_EQ(pk::get_key_state(pk::VK_NUMLOCK) & 1, row.ignore_numlock && !row.numlock_before ? 0 : 1);
  }
}

TEST(KeyboardDevice, IsOpenedOnTheNtFamilyOnly) {
  platform::registry::TempRegistry registry;  // no keyboard at all
  {
    SystemVersion version("NT");
    kcmd::CKbdCmd cmd(variant_options(kcmd::KbdCmdVariant::Msr));
    ASSERT_TRUE(cmd.GetVersionEx());
    EXPECT_EQ(cmd.OpenKeyboardDevice(), opos::kFailure);
  }
  {
    SystemVersion version("4.10");
    kcmd::CKbdCmd cmd(variant_options(kcmd::KbdCmdVariant::Msr));
    ASSERT_TRUE(cmd.GetVersionEx());
    EXPECT_EQ(cmd.OpenKeyboardDevice(), opos::kSuccess);
    EXPECT_FALSE(cmd.KeyboardDeviceOpen());
  }
  SystemVersion failing("fail");
  kcmd::CKbdCmd cmd(variant_options(kcmd::KbdCmdVariant::Keylock));
  EXPECT_FALSE(cmd.GetVersionEx());
}

TEST(Typematic, ThePosKeyboardsSettingIsADeviceRequest) {
  {
    SystemVersion version("NT");
    Bench bench;
    auto cmd = open_path(kcmd::KbdCmdVariant::PosKeyboard);
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->SetTypematic(11, 2), 0);
    ASSERT_EQ(bench.keyboard.bytes().size(), 2u);
    EXPECT_EQ(bench.keyboard.bytes()[1].byte, pk::typematic_byte(11, 500));
    EXPECT_EQ(bench.keyboard.bytes()[1].byte, 0x2B);
  }
  SystemVersion version("4.10");
  Bench bench;
  auto cmd = open_path(kcmd::KbdCmdVariant::PosKeyboard);
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->SetTypematic(11, 2), opos::kFailure);  // no keyboard device on the 9x family
}

TEST(Tables, HoldTheRowsOfEachVariant) {
  EXPECT_EQ(kcmd::TypematicCodeTable(kcmd::KbdCmdVariant::Keylock).size(), 29u);
  EXPECT_EQ(kcmd::TypematicCodeTable(kcmd::KbdCmdVariant::Msr).size(), 34u);
  struct Row {
    uint8_t byte;
    std::optional<kcmd::TypematicRow> want;
  };
  const Row pos[] = {{0x7F, kcmd::TypematicRow{0x7F, 1000, 2}},
                     {0x20, kcmd::TypematicRow{0x20, 500, 28}},
                     {0x0E, std::nullopt},
                     {0x80, std::nullopt}};
  for (const Row& r : pos) {
    SCOPED_TRACE(r.byte);
    const auto got = kcmd::PosKeyboardTypematic(r.byte);
    ASSERT_EQ(got.has_value(), r.want.has_value());
    if (got) {
      EXPECT_EQ(got->delay, r.want->delay);
      EXPECT_EQ(got->rate, r.want->rate);
    }
  }
  // Every byte a command sends is one the keyboard device makes from its row.
  for (kcmd::KbdCmdVariant v : {kcmd::KbdCmdVariant::Keylock, kcmd::KbdCmdVariant::Msr})
    for (const kcmd::TypematicRow& r : kcmd::TypematicCodeTable(v))
      if (r.byte != 0x1C && r.byte != 0x7C) {  // 2/s at those delays is 1F and 7F on the device
        SCOPED_TRACE(r.byte);
        EXPECT_EQ(pk::typematic_byte(r.rate, r.delay), r.byte);
      }
}

TEST(Tables, TheMsrTrackMaskFollowsItsReader) {
  struct Row {
    const char* name;
    uint8_t reader;
    uint32_t tracks;
    uint32_t fw_minor;
    uint8_t mask;
  };
  const Row rows[] = {
      {"ISO12, tracks 1 and 2", 3, 3, 10, 0x03},         {"ISO12, track 3 is none of its", 3, 4, 10, 0x00},
      {"ISO23, tracks 2 and 3", 6, 6, 10, 0x06},         {"ISO123, all", 7, 7, 10, 0x07},
      {"ISO12JIS2, track 3 is JIS-II", 11, 4, 10, 0x08}, {"other reader, track 1", 10, 1, 10, 0x08},
      {"other reader, old firmware", 10, 2, 2, 0x0A},    {"other reader, track 2", 10, 2, 10, 0x02},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(kcmd::MsrTrackMask(r.reader, r.tracks, r.fw_minor), r.mask);
  }
}

}  // namespace

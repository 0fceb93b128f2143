// The simulated POS keyboard: its reading of the command stream from both paths, its answers,
// its keys, and the program opos-sim keyboard.
#include "sim/pos_keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard/keyboard.h"
#include "platform/portio/portio.h"
#include "platform/registry/temp_registry.h"
#include "platform/window/window.h"
#include "sim/testing/sim_process.h"

extern char** environ;

namespace sim {
namespace {

namespace pk = platform::keyboard;
namespace pw = platform::window;
using namespace std::chrono_literals;
constexpr KeyboardPath kDirect = KeyboardPath::Controller;
constexpr KeyboardPath kDevice = KeyboardPath::Device;

struct Piece {
  KeyboardPath path;
  std::string bytes;
};

struct StreamRow {
  const char* name;
  std::vector<Piece> pieces;
  std::vector<uint8_t> codes;
  std::size_t broken;
  bool mixed;
};

class CommandStream : public ::testing::TestWithParam<StreamRow> {};

TEST_P(CommandStream, IsReadAsTheKeyboardReadsIt) {
  PosKeyboard kb;
  ASSERT_EQ(kb.error(), 0u);
  kb.set_silent(true);
  for (const Piece& p : GetParam().pieces) kb.on_command(p.path, p.bytes);
  EXPECT_EQ(kb.codes(), GetParam().codes);
  EXPECT_EQ(kb.broken().size(), GetParam().broken);
  if (!kb.commands().empty()) {
    EXPECT_EQ(kb.commands().back().mixed_paths, GetParam().mixed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandStream,
    ::testing::Values(
        StreamRow{"direct_path_byte_by_byte",
                  {{kDirect, "\xF3"}, {kDirect, "\x7F"}, {kDirect, "\xF3"}, {kDirect, "\x11"}},
                  {0x11},
                  0,
                  false},
        StreamRow{"device_path_in_pairs", {{kDevice, "\xF3\x7F"}, {kDevice, "\xF3\x2F"}}, {0x2F}, 0, false},
        StreamRow{
            "halves_by_both_paths", {{kDevice, "\xF3\x7F"}, {kDirect, "\xF3"}, {kDirect, "\x11"}}, {0x11}, 0, true},
        StreamRow{"a_typematic_setting_alone_is_no_command", {{kDevice, "\xF3\x20"}}, {}, 0, false},
        StreamRow{"a_stray_byte", {{kDirect, "\x55"}}, {}, 1, false},
        StreamRow{"two_senders_interleaved",
                  {{kDirect, "\xF3"}, {kDirect, "\xF3"}, {kDirect, "\x7F"}, {kDirect, "\x7F"}},
                  {},
                  2,
                  false},
        StreamRow{"a_half_frame_takes_the_next_pair_as_its_code",
                  {{kDirect, std::string("\xF3\x7F", 2)}, {kDirect, std::string("\xF3\x7F\xF3\x11", 4)}},
                  {0x7F},
                  0,
                  false}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

const std::string kFrame01("\xF3\x7F\xF3\x01", 4);
const std::string kFrame02("\xF3\x7F\xF3\x02", 4);

std::vector<pk::Stroke> strokes(const std::vector<pk::KeyReport>& reports) {
  std::vector<pk::Stroke> out;
  for (const auto& r : reports) out.push_back(r.stroke);
  return out;
}

std::vector<pk::Stroke> decode(const std::string& bytes) {
  pk::Set1Decoder d;
  std::vector<pk::Stroke> out;
  for (char c : bytes)
    if (auto s = d.feed(static_cast<uint8_t>(c))) out.push_back(*s);
  return out;
}

TEST(PosKeyboard, AnswersThePositionRequestWithTheKeylockKey) {
  PosKeyboard kb;
  ASSERT_EQ(kb.error(), 0u);
  kb.set_key_position(3);
  kb.on_command(kDirect, kFrame01);
  ASSERT_TRUE(kb.wait_reports(1));
  const auto r = kb.reports();
  EXPECT_EQ(r[0].stroke, (pk::Stroke{0x04, 0xE0, true}));  // a release alone of E0 4
  EXPECT_EQ(r[0].vk, pk::VK_NONE);
  EXPECT_TRUE(r[0].passed);  // no hook anywhere
}

TEST(PosKeyboard, AnswersTheFirmwareRequestAsAltNumbers) {
  PosKeyboard kb;
  ASSERT_EQ(kb.error(), 0u);
  kb.set_firmware(5, 12);
  kb.on_command(kDevice, kFrame02.substr(0, 2));
  kb.on_command(kDevice, kFrame02.substr(2));
  const std::string answer = alt_number(5) + alt_number(12);
  EXPECT_EQ(answer, std::string("\x38\xCC\xB8\x38\xCF\xD0\xB8"));
  const auto want = decode(answer);
  ASSERT_TRUE(kb.wait_reports(want.size()));
  EXPECT_EQ(strokes(kb.reports()), want);
}

TEST(PosKeyboard, ASilentKeyboardAnswersNothing) {
  PosKeyboard kb;
  ASSERT_EQ(kb.error(), 0u);
  kb.set_silent(true);
  kb.on_command(kDirect, kFrame01);
  kb.on_command(kDirect, kFrame02);
  kb.type("\x1E");
  ASSERT_TRUE(kb.wait_reports(1));
  EXPECT_EQ(strokes(kb.reports()), decode("\x1E"));
  EXPECT_EQ(kb.codes(), (std::vector<uint8_t>{0x01, 0x02}));
}

TEST(PosKeyboard, TurningTheKeySendsTheNewPosition) {
  PosKeyboard kb;
  ASSERT_EQ(kb.error(), 0u);
  kb.turn_key(4);
  EXPECT_EQ(kb.key_position(), 4);
  ASSERT_TRUE(kb.wait_reports(1));
  EXPECT_EQ(kb.reports()[0].stroke, (pk::Stroke{0x05, 0xE0, true}));
}

// The host's two ways of sending: the keyboard device and the controller's data port.
TEST(PosKeyboard, TakesFramesFromTheKeyboardDeviceAndTheController) {
  platform::registry::TempRegistry registry;
  PosKeyboard kb;
  ASSERT_EQ(kb.error(), 0u);
  kb.set_silent(true);
  pk::KeyboardDevice::Opened device = pk::KeyboardDevice::open();
  ASSERT_TRUE(device);
  EXPECT_EQ(device.device->set_typematic(0, 2, 1000), 0u);  // F3 7F
  EXPECT_EQ(device.device->set_typematic(0, 5, 250), 0u);   // F3 14
  platform::portio::Opened io = platform::portio::open_port_io();
  ASSERT_TRUE(io);
  for (char b : std::string("\xF3\x7F\xF3\x1F", 4))
    io.io->write_port(platform::portio::kI8042Data, static_cast<uint8_t>(b));
  ASSERT_TRUE(kb.wait_commands(2));
  const auto c = kb.commands();
  EXPECT_EQ(c[0].code, 0x14);
  EXPECT_EQ(c[0].path, kDevice);
  EXPECT_EQ(c[1].code, 0x1F);
  EXPECT_EQ(c[1].path, kDirect);
  EXPECT_TRUE(kb.broken().empty());
}

TEST(PosKeyboard, APosKeyIsTheReleaseAloneOfItsE0Key) {
  PosKeyboard kb;
  ASSERT_EQ(kb.error(), 0u);
  EXPECT_EQ(pos_key_event(1), std::string("\xE0\x9E"));
  EXPECT_EQ(pos_key_event(50), std::string("\xE0\xA9"));
  EXPECT_EQ(pos_key_event(0), "");
  EXPECT_EQ(pos_key_event(51), "");
  kb.press_pos_key(1);
  ASSERT_TRUE(kb.wait_reports(1));
  const auto r = kb.reports();
  EXPECT_EQ(r[0].stroke, (pk::Stroke{0x1E, 0xE0, true}));
  EXPECT_EQ(r[0].vk, pk::VK_NONE);
}

struct SettingsRow {
  const char* name;
  std::vector<std::string> frames;  // sent by the keyboard device, in pairs
  PosKeyboardSettings expected;
};

void PrintTo(const SettingsRow& row, std::ostream* os) { *os << row.name; }

class KeyboardSettings : public ::testing::TestWithParam<SettingsRow> {};

TEST_P(KeyboardSettings, AreWhatItsCommandsLeave) {
  PosKeyboard kb;
  ASSERT_EQ(kb.error(), 0u);
  kb.set_silent(true);  // settings change all the same
  for (const std::string& frame : GetParam().frames)
    for (std::size_t i = 0; i < frame.size(); i += 2) kb.on_command(kDevice, frame.substr(i, 2));
  EXPECT_EQ(kb.settings(), GetParam().expected);
}

std::string frame(uint8_t code) { return std::string{'\xF3', '\x7F', '\xF3', static_cast<char>(code)}; }

INSTANTIATE_TEST_SUITE_P(
    Rows, KeyboardSettings,
    ::testing::Values(SettingsRow{"nothing_sent", {}, {false, 1200, false, false, -1}},
                      SettingsRow{"click_at_2400", {frame(0x14)}, {true, 2400, false, false, -1}},
                      SettingsRow{"click_at_600_then_off", {frame(0x11), frame(0x1F)}, {false, 600, false, false, -1}},
                      SettingsRow{"typematic_on", {frame(0x03)}, {false, 1200, true, false, -1}},
                      SettingsRow{"typematic_on_then_off", {frame(0x03), frame(0x04)}, {false, 1200, false, false, -1}},
                      SettingsRow{"mode_on", {frame(0x06)}, {false, 1200, false, true, -1}},
                      SettingsRow{"mode_on_then_off", {frame(0x06), frame(0x05)}, {false, 1200, false, false, -1}},
                      SettingsRow{"a_typematic_request_alone", {"\xF3\x2B"}, {false, 1200, false, false, 0x2B}},
                      SettingsRow{
                          "the_firmware_request_changes_nothing", {frame(0x02)}, {false, 1200, false, false, -1}}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// Pumps this thread (its hooks run) until `seen` holds an event, up to 10 s.
void pump_until_seen(const std::vector<pk::KbdLlHookStruct>& seen) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (seen.empty() && std::chrono::steady_clock::now() < until) {
    pw::Message m;
    pw::peek_message(m, pw::Remove::Yes);
    std::this_thread::sleep_for(2ms);
  }
}

struct ProgramKeyRow {
  const char* name;
  const char* line;
  uint32_t scan;
};

void PrintTo(const ProgramKeyRow& row, std::ostream* os) { *os << row.name; }

class PosKeyboardProgram : public ::testing::TestWithParam<ProgramKeyRow> {};

TEST_P(PosKeyboardProgram, SendsItsKeysToTheHooksOfAnotherProcess) {
  testing::SimProcess program = testing::SimProcess::opos_sim({"keyboard"});
  ASSERT_EQ(program.next_line(), "ready keyboard");
  std::vector<pk::KbdLlHookStruct> seen;
  const pk::Installed hook = pk::set_windows_hook_ex(pk::WH_KEYBOARD_LL, [&](int, pk::WParam, pk::LParam lp) {
    seen.push_back(*reinterpret_cast<const pk::KbdLlHookStruct*>(lp));
    return pk::LResult{1};
  });
  ASSERT_TRUE(hook);
  program.say("reading?");
  ASSERT_EQ(program.next_line(), "reading yes");  // this process's reader reads the keyboard now
  program.say(GetParam().line);
  pump_until_seen(seen);
  pk::unhook_windows_hook_ex(hook.hook);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].scanCode, GetParam().scan);
  EXPECT_EQ(seen[0].flags, pk::LLKHF_EXTENDED | pk::LLKHF_UP);
}

INSTANTIATE_TEST_SUITE_P(Rows, PosKeyboardProgram,
                         ::testing::Values(ProgramKeyRow{"a_turn_of_the_key", "turn 3", 4u},
                                           ProgramKeyRow{"POS_key_1", "pos 1", 0x1Eu}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(PosKeyboardProgramSettings, PrintsWhatTheCommandsLeft) {
  platform::registry::TempRegistry registry;
  testing::SimProcess program = testing::SimProcess::opos_sim({"keyboard"});
  ASSERT_EQ(program.next_line(), "ready keyboard");
  program.say("settings?");
  EXPECT_EQ(program.next_line(), "settings click off 1200 typematic off mode off rate -1");
  pk::KeyboardDevice::Opened device = pk::KeyboardDevice::open();
  ASSERT_TRUE(device);
  EXPECT_EQ(device.device->set_typematic(0, 2, 1000), 0u);  // F3 7F
  EXPECT_EQ(device.device->set_typematic(0, 5, 250), 0u);   // F3 14: the click at 2400 Hz
  program.say("settings?");
  EXPECT_EQ(program.next_line(), "settings click on 2400 typematic off mode off rate -1");
}

TEST(PosKeyboardProgramCodes, PrintsTheCodesOfTheCommandsItReceived) {
  platform::registry::TempRegistry registry;
  testing::SimProcess program = testing::SimProcess::opos_sim({"keyboard"});
  ASSERT_EQ(program.next_line(), "ready keyboard");
  program.say("codes?");
  EXPECT_EQ(program.next_line(), "codes");
  pk::KeyboardDevice::Opened device = pk::KeyboardDevice::open();
  ASSERT_TRUE(device);
  EXPECT_EQ(device.device->set_typematic(0, 2, 1000), 0u);  // F3 7F
  EXPECT_EQ(device.device->set_typematic(0, 5, 250), 0u);   // F3 14: command 0x14
  program.say("codes?");
  EXPECT_EQ(program.next_line(), "codes 20");
}

}  // namespace
}  // namespace sim

// Set-1 key events: cutting the byte stream, the virtual keys the system gives them, the
// typematic encoding and the system version switch.
#include "platform/keyboard/scan_codes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/keyboard/keyboard.h"

namespace pk = platform::keyboard;

namespace {

std::vector<pk::Stroke> decode(const std::string& bytes, pk::Set1Decoder& d) {
  std::vector<pk::Stroke> out;
  for (char c : bytes)
    if (auto s = d.feed(static_cast<uint8_t>(c))) out.push_back(*s);
  return out;
}

struct StreamRow {
  const char* name;
  std::string bytes;
  std::vector<pk::Stroke> strokes;
};

class Set1Stream : public ::testing::TestWithParam<StreamRow> {};

// Every cut of the stream into two reads gives the same events.
TEST_P(Set1Stream, DecodesWhateverTheReadsAre) {
  const StreamRow& row = GetParam();
  for (std::size_t cut = 0; cut <= row.bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    pk::Set1Decoder d;
    auto got = decode(row.bytes.substr(0, cut), d);
    for (const auto& s : decode(row.bytes.substr(cut), d)) got.push_back(s);
    EXPECT_EQ(got, row.strokes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Set1Stream,
    ::testing::Values(
        StreamRow{"a make and its break", "\x1E\x9E", {{0x1E, 0, false}, {0x1E, 0, true}}},
        StreamRow{"a keylock position: an E0 break alone", "\xE0\x83", {{0x03, 0xE0, true}}},
        StreamRow{
            "Alt with keypad 5 and 0",
            "\x38\x4C\xCC\x52\xD2\xB8",
            {{0x38, 0, false}, {0x4C, 0, false}, {0x4C, 0, true}, {0x52, 0, false}, {0x52, 0, true}, {0x38, 0, true}}},
        StreamRow{"Pause", "\xE1\x1D\x45\xE1\x9D\xC5", {{0x45, 0xE1, false}, {0x45, 0xE1, true}}},
        StreamRow{"E0 twice starts over", "\xE0\xE0\x10", {{0x10, 0xE0, false}}},
        StreamRow{"a broken Pause prefix starts over", "\xE1\x30\x1E", {{0x30, 0, false}, {0x1E, 0, false}}},
        StreamRow{"zero bytes are no key", std::string("\x00\x80\x1C", 3), {{0x1C, 0, false}}}),
    [](const auto& row_info) {
      std::string n = row_info.param.name;
      for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

TEST(Set1Bytes, GivesTheBytesThatDecodeBack) {
  for (const pk::Stroke& s : {pk::Stroke{0x02, 0xE0, true}, pk::Stroke{0x4F, 0, false}, pk::Stroke{0x45, 0xE1, true}}) {
    pk::Set1Decoder d;
    const auto got = decode(pk::set1_bytes(s), d);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], s);
  }
}

struct VkRow {
  const char* name;
  pk::Stroke stroke;
  bool numlock;
  uint8_t message_vk;
  uint8_t low_level_vk;
  bool extended;
};

class VirtualKeys : public ::testing::TestWithParam<VkRow> {};

TEST_P(VirtualKeys, AsTheSystemMapsThem) {
  const VkRow& r = GetParam();
  EXPECT_EQ(pk::message_virtual_key(r.stroke, r.numlock), r.message_vk);
  EXPECT_EQ(pk::low_level_virtual_key(r.stroke, r.numlock), r.low_level_vk);
  EXPECT_EQ(pk::reported_extended(r.stroke), r.extended);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VirtualKeys,
    ::testing::Values(VkRow{"letter_A", {0x1E, 0, false}, false, 0x41, 0x41, false},
                      VkRow{"keylock_positions_are_unassigned", {0x03, 0xE0, true}, true, 0xFF, 0xFF, true},
                      VkRow{"POS_key_E0_1E_is_unassigned", {0x1E, 0xE0, true}, true, 0xFF, 0xFF, true},
                      VkRow{"E0_10_is_previous_track", {0x10, 0xE0, true}, true, 0xB1, 0xB1, true},
                      VkRow{"keypad_5_NumLock_on", {0x4C, 0, false}, true, 0x65, 0x65, false},
                      VkRow{"keypad_5_NumLock_off", {0x4C, 0, false}, false, 0x0C, 0x0C, false},
                      VkRow{"keypad_0_NumLock_on", {0x52, 0, false}, true, 0x60, 0x60, false},
                      VkRow{"keypad_9_NumLock_on", {0x49, 0, false}, true, 0x69, 0x69, false},
                      VkRow{"grey_Home_ignores_NumLock", {0x47, 0xE0, false}, true, 0x24, 0x24, true},
                      VkRow{"left_Alt", {0x38, 0, false}, false, 0x12, 0xA4, false},
                      VkRow{"right_Alt", {0x38, 0xE0, false}, false, 0x12, 0xA5, true},
                      VkRow{"right_Shift", {0x36, 0, false}, false, 0x10, 0xA1, false},
                      VkRow{"NumLock_is_extended", {0x45, 0, false}, false, 0x90, 0x90, true},
                      VkRow{"Pause_is_not", {0x45, 0xE1, false}, false, 0x13, 0x13, false},
                      VkRow{"an_unused_plain_code", {0x55, 0, false}, false, 0xFF, 0xFF, false}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

struct TypematicRow {
  uint8_t byte;
  uint16_t delay;
  uint16_t rate;
};

// The keyboard class driver's byte for each pair the keyboard-wedge Service Objects ask for.
TEST(Typematic, GivesTheByteOfEachRequest) {
  const TypematicRow rows[] = {
      {0x01, 250, 27},  {0x02, 250, 24},  {0x03, 250, 22},  {0x04, 250, 20},  {0x05, 250, 18},  {0x06, 250, 17},
      {0x11, 250, 7},   {0x12, 250, 6},   {0x14, 250, 5},   {0x1F, 250, 2},   {0x20, 500, 29},  {0x21, 500, 27},
      {0x22, 500, 24},  {0x24, 500, 20},  {0x25, 500, 18},  {0x26, 500, 17},  {0x28, 500, 15},  {0x29, 500, 14},
      {0x2A, 500, 12},  {0x2F, 500, 8},   {0x40, 750, 29},  {0x61, 1000, 27}, {0x62, 1000, 24}, {0x63, 1000, 22},
      {0x64, 1000, 20}, {0x65, 1000, 18}, {0x66, 1000, 17}, {0x67, 1000, 16}, {0x68, 1000, 15}, {0x6A, 1000, 12},
      {0x6B, 1000, 11}, {0x7F, 1000, 2},  {0x00, 250, 28},  {0x0C, 250, 10},  {0x0D, 250, 9},   {0x17, 250, 4},
      {0x1A, 250, 3},
  };
  for (const TypematicRow& r : rows) {
    SCOPED_TRACE(r.byte);
    EXPECT_EQ(pk::typematic_byte(r.rate, r.delay), r.byte);
  }
  EXPECT_EQ(pk::typematic_byte(2, 250), 0x1F);  // never 0x1C: the slowest rate is one code
  EXPECT_EQ(pk::typematic_byte(99, 5000), 0x60);
}

struct VersionRow {
  const char* setting;
  bool ok;
  uint32_t platform, major, minor;
};

TEST(SystemVersion, IsNtUnlessTheTestSaysOtherwise) {
  const VersionRow rows[] = {
      {nullptr, true, pk::VER_PLATFORM_WIN32_NT, 5, 1},    {"NT", true, pk::VER_PLATFORM_WIN32_NT, 5, 1},
      {"9x", true, pk::VER_PLATFORM_WIN32_WINDOWS, 4, 10}, {"4.10", true, pk::VER_PLATFORM_WIN32_WINDOWS, 4, 10},
      {"4.0", true, pk::VER_PLATFORM_WIN32_WINDOWS, 4, 0}, {"fail", false, 0, 0, 0},
  };
  for (const VersionRow& r : rows) {
    SCOPED_TRACE(r.setting ? r.setting : "(none)");
    if (r.setting)
      setenv("OPOS_SYSTEM_VERSION", r.setting, 1);
    else
      unsetenv("OPOS_SYSTEM_VERSION");
    pk::OsVersionInfo v;
    ASSERT_EQ(pk::get_version_ex(v), r.ok);
    if (!r.ok) continue;
    EXPECT_EQ(v.platform_id, r.platform);
    EXPECT_EQ(v.major, r.major);
    EXPECT_EQ(v.minor, r.minor);
  }
  unsetenv("OPOS_SYSTEM_VERSION");
}

}  // namespace

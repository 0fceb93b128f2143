// The evdev back end's reading of input events as set-1 key events (no device is opened).
#include "platform/keyboard/evdev_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pk = platform::keyboard;
namespace ev = platform::keyboard::evdev;

namespace {

struct Event {
  uint16_t type, code;
  int32_t value;
};
constexpr Event scan(int32_t v) { return {ev::kEvMsc, ev::kMscScan, v}; }
constexpr Event key(uint16_t code, int32_t v) { return {ev::kEvKey, code, v}; }
constexpr Event report() { return {ev::kEvSyn, ev::kSynReport, 0}; }
constexpr Event dropped() { return {ev::kEvSyn, ev::kSynDropped, 0}; }

struct FrameRow {
  const char* name;
  std::vector<Event> events;
  std::vector<ev::Key> keys;
};

class Frames : public ::testing::TestWithParam<FrameRow> {};

TEST_P(Frames, GiveTheKeyEvents) {
  ev::FrameDecoder d;
  std::vector<ev::Key> got;
  for (const Event& e : GetParam().events)
    for (const ev::Key& k : d.feed(e.type, e.code, e.value)) got.push_back(k);
  EXPECT_EQ(got, GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Frames,
    ::testing::Values(
        FrameRow{"press_of_A", {scan(0x1E), key(30, 1), report()}, {{{0x1E, 0, false}, 30}}},
        FrameRow{"release_of_A", {scan(0x1E), key(30, 0), report()}, {{{0x1E, 0, true}, 30}}},
        FrameRow{"repeat_is_a_press", {scan(0x1E), key(30, 2), report()}, {{{0x1E, 0, false}, 30}}},
        FrameRow{"E0_code_from_the_scan", {scan(0x9D), key(97, 1), report()}, {{{0x1D, 0xE0, false}, 97}}},
        FrameRow{"a_release_the_input_core_dropped", {scan(0x83), report()}, {{{0x03, 0xE0, true}, 0}}},
        FrameRow{"two_codes_in_one_report",
                 {scan(0x83), scan(0x1E), key(30, 1), report()},
                 {{{0x03, 0xE0, true}, 0}, {{0x1E, 0, false}, 30}}},
        FrameRow{"a_key_of_another_keyboard", {scan(0x70004), key(30, 1), report()}, {{{0x1E, 0, false}, 30}}},
        FrameRow{"a_key_without_scan_code", {key(103, 1), report()}, {{{0x48, 0xE0, false}, 103}}},
        FrameRow{"Pause_is_not_NumLock", {scan(0x45), key(119, 1), report()}, {{{0x45, 0xE1, false}, 119}}},
        FrameRow{"NumLock", {scan(0x45), key(69, 1), report()}, {{{0x45, 0, false}, 69}}},
        FrameRow{"lost_events_skip_to_the_next_report",
                 {scan(0x1E), dropped(), key(30, 1), report(), scan(0x1F), key(31, 1), report()},
                 {{{0x1F, 0, false}, 31}}},
        FrameRow{"a_key_code_without_a_key", {key(600, 1), report()}, {}}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(EvdevCodes, MapBothWays) {
  for (const pk::Stroke& s : {pk::Stroke{0x1E, 0, false}, pk::Stroke{0x53, 0, false}, pk::Stroke{0x38, 0xE0, false},
                              pk::Stroke{0x10, 0xE0, false}, pk::Stroke{0x57, 0, false}}) {
    const uint16_t code = ev::code_of_stroke(s);
    ASSERT_NE(code, 0);
    const auto back = ev::stroke_of_code(code, false);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(ev::code_of_stroke({0x03, 0xE0, true}), 0);  // the keylock has no key code
  EXPECT_EQ(ev::scan_of_stroke({0x03, 0xE0, true}), 0x83u);
}

}  // namespace

// Marquees through the Control Object, checked on every row state the simulator showed: walk and
// place to the left, up over four rows in two, init and back to none, a unit wait of 0, and a
// Kanji window that never shows half a character.
#include "so/TqEVFDSO/tests/evfd_fixture.h"

namespace opos::tqevfdso::testing {

namespace {

const std::string kForty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";

std::string Pad(const std::string& s, std::size_t n = 20) { return s + std::string(n - std::min(n, s.size()), ' '); }

struct MarqueeCase {
  const char* name;
  Values values;
  std::function<void(Evfd&)> run;
  friend void PrintTo(const MarqueeCase& c, std::ostream* os) { *os << c.name; }
};

class Marquee : public Evfd, public ::testing::WithParamInterface<MarqueeCase> {};

TEST_P(Marquee, MovesTheTextThroughTheViewport) {
  Values values = {{"MaxWindows", "2"}, {"MarqueeRefreshInterval", "16"}};
  values.insert(values.end(), GetParam().values.begin(), GetParam().values.end());
  Configure(values);
  StartSim();
  Start();
  GetParam().run(*this);
}

// A 1 x 40 window in a 1 x 20 viewport with the forty characters, left, unit 100, repeat 1000.
void LeftMarquee(Evfd& f, int32_t format) {
  ASSERT_EQ(f.ld().CreateWindow(0, 0, 1, 20, 1, 40), opos::kSuccess);
  f.ld().SetMarqueeType(5);  // init while it is filled
  ASSERT_EQ(f.ld().DisplayText(Wide(kForty), 0), opos::kSuccess);
  f.ld().SetMarqueeFormat(format);
  f.ld().SetMarqueeUnitWait(100);
  f.ld().SetMarqueeRepeatWait(1000);
  ASSERT_TRUE(f.Shows(1, Pad("")));
  ASSERT_EQ(f.Sim("clear"), "clear");
  f.ld().SetMarqueeType(3);
  ASSERT_EQ(f.ld().ResultCode(), opos::kSuccess);
}

void WalkLeft(Evfd& f) {
  LeftMarquee(f, 0);
  // The text enters from the right; after 40 steps the last 20 columns; then a new pass.
  ASSERT_TRUE(f.Shows(1, kForty.substr(20)));
  ASSERT_TRUE(f.Shows(1, std::string(19, ' ') + "A"));
  const std::vector<std::string> seen = f.History(1);
  std::vector<std::string> expected;
  for (int step = 1; step <= 40; ++step) {
    const std::string shown = (std::string(20, ' ') + kForty.substr(0, static_cast<std::size_t>(step)));
    expected.push_back(shown.substr(shown.size() - 20));
  }
  expected.push_back(std::string(19, ' ') + "A");  // the next pass from a blank viewport
  // What the display showed, past the first states, holds these in order.
  std::size_t at = 0;
  for (const std::string& s : seen)
    if (at < expected.size() && s == expected[at]) ++at;
  EXPECT_EQ(at, expected.size());
}

void PlaceLeft(Evfd& f) {
  LeftMarquee(f, 1);
  ASSERT_TRUE(f.Shows(1, kForty.substr(20)));
  const std::vector<std::string> seen = f.History(1);
  std::vector<std::string> expected;
  for (int step = 1; step <= 20; ++step) expected.push_back(Pad(kForty.substr(0, static_cast<std::size_t>(step))));
  for (int step = 21; step <= 40; ++step) expected.push_back(kForty.substr(static_cast<std::size_t>(step - 20), 20));
  std::size_t at = 0;
  for (const std::string& s : seen)
    if (at < expected.size() && s == expected[at]) ++at;
  EXPECT_EQ(at, expected.size());
}

void UpOverFourRowsInTwo(Evfd& f) {
  ASSERT_EQ(f.ld().CreateWindow(0, 0, 2, 20, 4, 20), opos::kSuccess);
  f.ld().SetMarqueeType(5);
  f.ld().DisplayText(Wide("R0\nR1\nR2\nR3"), 0);
  f.ld().SetMarqueeUnitWait(100);
  f.ld().SetMarqueeRepeatWait(2000);
  ASSERT_TRUE(f.Shows(2, Pad("")));
  ASSERT_EQ(f.Sim("clear"), "clear");
  f.ld().SetMarqueeType(1);
  ASSERT_TRUE(f.Shows(2, Pad("R3")));
  ASSERT_TRUE(f.Shows(1, Pad("R2")));
  std::vector<std::string> bottom = f.History(2);
  bottom.erase(std::remove(bottom.begin(), bottom.end(), Pad("")), bottom.end());
  EXPECT_EQ(bottom, (std::vector<std::string>{Pad("R0"), Pad("R1"), Pad("R2"), Pad("R3")}));
}

void InitThenNone(Evfd& f) {
  ASSERT_EQ(f.ld().CreateWindow(0, 0, 1, 20, 1, 40), opos::kSuccess);
  f.ld().SetMarqueeType(5);
  f.ld().DisplayText(Wide(kForty), 0);
  EXPECT_TRUE(f.Shows(1, Pad("")));  // the viewport shows blanks while it is filled
  f.ld().SetMarqueeType(0);
  EXPECT_TRUE(f.Shows(1, kForty.substr(0, 20)));  // the window's top-left block
}

void UnitWaitZero(Evfd& f) {
  ASSERT_EQ(f.ld().CreateWindow(0, 0, 1, 20, 1, 40), opos::kSuccess);
  f.ld().SetMarqueeType(5);
  f.ld().DisplayText(Wide(kForty), 0);
  f.ld().SetMarqueeUnitWait(0);
  f.ld().SetMarqueeRepeatWait(0);
  const uint32_t start = platform::clock::tick_count();
  f.ld().SetMarqueeType(3);
  ASSERT_TRUE(f.Shows(1, kForty.substr(20)));
  // One step a refresh at most: forty steps take forty periods.
  EXPECT_GE(platform::clock::ticks_between(start, platform::clock::tick_count()), 39u * 16u);
}

void AKanjiWindowNeverShowsHalfACharacter(Evfd& f) {
  ASSERT_EQ(f.ld().CreateWindow(0, 0, 1, 5, 1, 12), opos::kSuccess);
  f.ld().SetMarqueeType(5);
  f.ld().DisplayText(Wide("a\x88\xA0\x88\xA0"
                          "b\x88\xA0"
                          "cd\x88\xA0"),
                     0);
  f.ld().SetMarqueeUnitWait(50);
  f.ld().SetMarqueeRepeatWait(5000);
  ASSERT_EQ(f.Sim("clear"), "clear");
  f.ld().SetMarqueeType(3);
  // The last five columns; the trail at the left edge has lost its lead.
  ASSERT_TRUE(f.Shows(1, " cd\x88\xA0" + std::string(15, ' ')));
  for (const std::string& shown : f.History(1)) {
    for (std::size_t i = 0; i < 5; ++i) {
      const auto b = static_cast<uint8_t>(shown[i]);
      if (b == 0x88) {
        EXPECT_TRUE(i + 1 < 5 && static_cast<uint8_t>(shown[i + 1]) == 0xA0) << Hex(shown);
        ++i;
      } else {
        EXPECT_NE(b, 0xA0) << "a trail without its lead: " << Hex(shown);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Marquee,
    ::testing::Values(
        MarqueeCase{"walk_left_1x40_in_1x20", {}, WalkLeft}, MarqueeCase{"place_left_1x40_in_1x20", {}, PlaceLeft},
        MarqueeCase{"up_over_4_rows_in_2", {}, UpOverFourRowsInTwo}, MarqueeCase{"init_then_none", {}, InitThenNone},
        MarqueeCase{"unit_wait_0_one_step_a_refresh", {}, UnitWaitZero},
        MarqueeCase{"a_kanji_window_never_shows_half_a_character",
                    {{"CapCharacterSet", "KANJI"}, {"CharacterSet", "932"}, {"CharacterSetList", "101,932"}},
                    AKanjiWindowNeverShowsHalfACharacter}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace

}  // namespace opos::tqevfdso::testing

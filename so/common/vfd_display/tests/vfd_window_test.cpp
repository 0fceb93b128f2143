// A window on its own: what its viewport takes from it, how it is drawn onto the screen, and the
// marquee steps of each direction and format, with the double-byte edges.
#include "so/common/vfd_display/vfd_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "so/common/vfd_display/tests/vfd_test_bytes.h"

namespace opos::common {
namespace {

using testing::Hex;

// The lead and second byte of a Shift-JIS character, written as 'L' and 'T' in the tables.
constexpr char kLead = '\x82';
constexpr char kSecond = '\xA0';

// A row written the tables' way: 'L' a lead byte (marked), 'T' its second byte.
void Write(std::string& text, std::string& attributes, std::size_t at, const std::string& row) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    text[at + i] = row[i] == 'L' ? kLead : row[i] == 'T' ? kSecond : row[i];
    attributes[at + i] = row[i] == 'L' ? static_cast<char>(kLeadByteMark) : '\0';
  }
}
void WriteRow(VfdWindow& w, int32_t r, const std::string& row) { Write(w.text, w.attributes, w.At(r, 0), row); }

// A row read back the same way; a lead byte that lost its mark reads as '?'.
std::string Read(const std::string& text, const std::string& attributes, std::size_t at, std::size_t n) {
  std::string out;
  for (std::size_t i = at; i < at + n; ++i) {
    const bool marked = (static_cast<uint8_t>(attributes[i]) & kLeadByteMark) != 0;
    if (text[i] == kLead)
      out += marked ? 'L' : '?';
    else if (text[i] == kSecond)
      out += 'T';
    else
      out += text[i];
  }
  return out;
}
std::string ViewRow(const VfdWindow& w, int32_t r) {
  return Read(w.viewport_text, w.viewport_attributes, w.ViewAt(r, 0), static_cast<std::size_t>(w.viewport_width));
}
std::string ScreenRow(const VfdScreen& s, int32_t r) {
  return Read(s.text, s.attributes, s.At(r, 0), static_cast<std::size_t>(s.columns));
}

TEST(VfdWindows, TheViewportShowsNoHalfCharacter) {
  struct Row {
    const char* name;
    std::vector<std::string> window;
    int32_t viewport_width, marquee_row, marquee_column;
    bool double_byte;
    std::string shown;
  } rows[] = {
      {"a second half at the left edge", {"abLTcd"}, 3, 0, 3, true, " cd"},
      {"a first half at the right edge", {"abLTcd"}, 3, 0, 0, true, "ab "},
      {"a whole character inside", {"abLTcd"}, 3, 0, 1, true, "bLT"},
      {"without double-byte mode nothing is blanked", {"abLTcd"}, 3, 0, 3, false, "Tcd"},
      {"at marquee column 0 the row above is no left neighbour", {"abcdeL", "Tvwxyz"}, 6, 1, 0, true, "Tvwxyz"},
      {"a first half in the window's last column", {"abcdeL"}, 6, 0, 0, true, "abcde "},
  };
  for (const Row& r : rows) {
    const auto height = static_cast<int32_t>(r.window.size());
    VfdWindow w(1, 0, 0, 1, r.viewport_width, height, static_cast<int32_t>(r.window[0].size()));
    for (int32_t i = 0; i < height; ++i) WriteRow(w, i, r.window[static_cast<std::size_t>(i)]);
    w.marquee_row = r.marquee_row;
    w.marquee_column = r.marquee_column;
    w.CopyToViewport(r.double_byte);
    EXPECT_EQ(ViewRow(w, 0), r.shown) << r.name;
  }
}

TEST(VfdWindows, DrawnOverHalfACharacterTheOtherHalfIsBlanked) {
  struct Row {
    const char* name;
    std::vector<std::string> screen;  // 2 rows of 20, before
    int32_t viewport_row, viewport_column, viewport_width;
    std::vector<std::string> after;
  } rows[] = {
      {"its first column over a second half",
       {"abcdLTghijklmnopqrst", "ABCDEFGHIJKLMNOPQRST"},
       0,
       5,
       10,
       {"abcd ..........pqrst", "ABCDEFGHIJKLMNOPQRST"}},
      {"its last column over a first half",
       {"abcdefghiLTlmnopqrst", "ABCDEFGHIJKLMNOPQRST"},
       0,
       0,
       10,
       {".......... lmnopqrst", "ABCDEFGHIJKLMNOPQRST"}},
      {"at column 0 the row above is left alone",
       {"abcdefghijklmnopqrsL", "TBCDEFGHIJKLMNOPQRST"},
       1,
       0,
       10,
       {"abcdefghijklmnopqrsL", "..........KLMNOPQRST"}},
      {"ending at the last column the row below is left alone",
       {"abcdefghijklmnopqrsL", "TBCDEFGHIJKLMNOPQRST"},
       0,
       10,
       10,
       {"abcdefghij..........", "TBCDEFGHIJKLMNOPQRST"}},
  };
  for (const Row& r : rows) {
    VfdScreen screen;
    screen.Allocate(2, 20);
    Write(screen.text, screen.attributes, 0, r.screen[0]);
    Write(screen.text, screen.attributes, 20, r.screen[1]);
    VfdWindow w(1, r.viewport_row, r.viewport_column, 1, r.viewport_width, 1, r.viewport_width);
    w.viewport_text.assign(static_cast<std::size_t>(r.viewport_width), '.');
    w.ComposeOnto(screen, true);
    EXPECT_EQ(ScreenRow(screen, 0), r.after[0]) << r.name;
    EXPECT_EQ(ScreenRow(screen, 1), r.after[1]) << r.name;
  }
}

struct MarqueeCase {
  const char* name;
  int32_t type, format;
  std::vector<std::string> window;
  int32_t viewport_height, viewport_width;
  bool double_byte;
  // The viewport after each step, its rows joined by '|'; "end" where a pass ends (the repeat wait).
  std::vector<std::string> frames;
};
void PrintTo(const MarqueeCase& c, std::ostream* os) { *os << c.name; }

class VfdMarqueeSteps : public ::testing::TestWithParam<MarqueeCase> {};

TEST_P(VfdMarqueeSteps, OneColumnOrRowAStep) {
  const MarqueeCase& c = GetParam();
  const auto height = static_cast<int32_t>(c.window.size());
  const auto width = static_cast<int32_t>(c.window[0].size());
  VfdWindow w(1, 0, 0, c.viewport_height, c.viewport_width, height, width);
  for (int32_t i = 0; i < height; ++i) WriteRow(w, i, c.window[static_cast<std::size_t>(i)]);
  w.MarqueeType = c.type;
  w.MarqueeFormat = c.format;
  w.MarqueeUnitWait = 100;
  w.MarqueeRepeatWait = 1000;
  w.marquee_row = c.type == 2 ? height - 1 : 0;
  w.marquee_column = c.type == 4 ? width - 1 : 0;
  for (std::size_t step = 0; step < c.frames.size(); ++step) {
    w.unit_timer = w.repeat_timer = 0;
    ASSERT_TRUE(w.MarqueeStep(c.double_byte)) << "step " << step + 1;
    if (c.frames[step] == "end") {
      EXPECT_EQ(w.repeat_timer, 1000) << "step " << step + 1;
      EXPECT_EQ(w.unit_timer, 0) << "step " << step + 1;
      continue;
    }
    EXPECT_EQ(w.unit_timer, 100) << "step " << step + 1;
    std::string shown;
    for (int32_t r = 0; r < c.viewport_height; ++r) shown += (r ? "|" : "") + ViewRow(w, r);
    EXPECT_EQ(shown, c.frames[step]) << "step " << step + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VfdMarqueeSteps,
    ::testing::Values(MarqueeCase{"LeftWalk",
                                  3,
                                  0,
                                  {"ABCDEFGH"},
                                  1,
                                  4,
                                  false,
                                  {"   A", "  AB", " ABC", "ABCD", "BCDE", "CDEF", "DEFG", "EFGH", "end", "   A"}},
                      MarqueeCase{"LeftPlace",
                                  3,
                                  1,
                                  {"ABCDEFGH"},
                                  1,
                                  4,
                                  false,
                                  {"A   ", "AB  ", "ABC ", "ABCD", "BCDE", "CDEF", "DEFG", "EFGH", "end", "A   "}},
                      MarqueeCase{"RightWalk",
                                  4,
                                  0,
                                  {"ABCDEFGH"},
                                  1,
                                  4,
                                  false,
                                  {"H   ", "GH  ", "FGH ", "EFGH", "DEFG", "CDEF", "BCDE", "ABCD", "end", "H   "}},
                      MarqueeCase{"RightPlace",
                                  4,
                                  1,
                                  {"ABCDEFGH"},
                                  1,
                                  4,
                                  false,
                                  {"   H", "  GH", " FGH", "EFGH", "DEFG", "CDEF", "BCDE", "ABCD", "end", "   H"}},
                      MarqueeCase{"UpWalk",
                                  1,
                                  0,
                                  {"11", "22", "33", "44"},
                                  2,
                                  2,
                                  false,
                                  {"  |11", "11|22", "22|33", "33|44", "end", "  |11"}},
                      MarqueeCase{"UpPlace",
                                  1,
                                  1,
                                  {"11", "22", "33", "44"},
                                  2,
                                  2,
                                  false,
                                  {"11|  ", "11|22", "22|33", "33|44", "end", "11|  "}},
                      MarqueeCase{"DownWalk",
                                  2,
                                  0,
                                  {"11", "22", "33", "44"},
                                  2,
                                  2,
                                  false,
                                  {"44|  ", "33|44", "22|33", "11|22", "end", "44|  "}},
                      MarqueeCase{"DownPlace",
                                  2,
                                  1,
                                  {"11", "22", "33", "44"},
                                  2,
                                  2,
                                  false,
                                  {"  |44", "33|44", "22|33", "11|22", "end", "  |44"}},
                      MarqueeCase{"LeftWalkKeepsCharactersWhole",
                                  3,
                                  0,
                                  {"abLTcd"},
                                  1,
                                  3,
                                  true,
                                  {"  a", " ab", "ab ", "bLT", "LTc", " cd", "end"}},
                      MarqueeCase{"LeftPlaceKeepsCharactersWhole",
                                  3,
                                  1,
                                  {"aLTbcd"},
                                  1,
                                  3,
                                  true,
                                  {"a  ", "a  ", "aLT", "LTb", " bc", "bcd", "end"}},
                      MarqueeCase{"RightWalkKeepsCharactersWhole",
                                  4,
                                  0,
                                  {"abLTcd"},
                                  1,
                                  3,
                                  true,
                                  {"d  ", "cd ", " cd", "LTc", "bLT", "ab ", "end"}},
                      MarqueeCase{"RightPlaceKeepsCharactersWhole",
                                  4,
                                  1,
                                  {"abcLTd"},
                                  1,
                                  3,
                                  true,
                                  {"  d", "  d", "LTd", "cLT", "bc ", "abc", "end"}},
                      MarqueeCase{"WithoutDoubleByteModeHalvesShow",
                                  3,
                                  0,
                                  {"abLTcd"},
                                  1,
                                  3,
                                  false,
                                  {"  a", " ab", "abL", "bLT", "LTc", "Tcd", "end"}}),
    [](const ::testing::TestParamInfo<MarqueeCase>& p) { return std::string(p.param.name); });

TEST(VfdWindows, LeavingInitShowsTheTopLeftAndInitShowsNothing) {
  VfdWindow w(1, 0, 0, 1, 4, 1, 8);
  WriteRow(w, 0, "ABCDEFGH");
  w.MarqueeType = 5;
  w.viewport_text = "XXXX";
  EXPECT_FALSE(w.MarqueeStep(false));
  EXPECT_EQ(ViewRow(w, 0), "    ");
  w.MarqueeType = 0;
  w.previous_type = 5;
  w.marquee_column = 3;
  EXPECT_FALSE(w.MarqueeStep(false));
  EXPECT_EQ(ViewRow(w, 0), "ABCD");
  EXPECT_EQ(w.marquee_column, 0);
  EXPECT_EQ(w.previous_type, 0);
  w.viewport_text = "XXXX";
  EXPECT_FALSE(w.MarqueeStep(false));
  EXPECT_EQ(ViewRow(w, 0), "XXXX") << "only once";
}

TEST(VfdWindows, TheScreenStartsWithEveryRowToBeSent) {
  VfdScreen s;
  s.Allocate(2, 3);
  EXPECT_EQ(s.text, "      ");
  EXPECT_EQ(s.text_shadow, "xxxxxx");
  EXPECT_EQ(Hex(s.attribute_shadow), "03 03 03 03 03 03");
  EXPECT_EQ(s.forced, (std::vector<bool>{true, true}));
  s.forced = {false, false};
  s.ForceRedraw();
  EXPECT_EQ(s.forced, (std::vector<bool>{true, true}));
  s.Free();
  EXPECT_FALSE(s.Allocated());
}

}  // namespace
}  // namespace opos::common

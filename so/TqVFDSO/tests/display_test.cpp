// The serial VFD's windows, text, scrolling, marquees and power reporting as an application meets
// them: through the LineDisplay Control Object against the VFD simulator, with what the display
// shows read from the simulator and its packet record.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "so/TqVFDSO/tests/vfd_fixture.h"
#include "tests/support/child_process.h"

namespace {

using namespace opos::tqvfdso::testing;

std::string Blanks(std::size_t n) { return std::string(n, ' '); }
std::string Padded(const std::string& s, std::size_t n = 20) { return s + Blanks(n > s.size() ? n - s.size() : 0); }
const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The process clock running `speed` times faster, from just before the tick wraps: the marquee
// and power timings run quickly and across the wrap.
class FastClock {
 public:
  explicit FastClock(double speed) : speed_(speed), clock_(speed, 0xFFFFFFFFu - 400u) {
    platform::clock::set_clock(&clock_);
  }
  ~FastClock() { platform::clock::set_clock(nullptr); }
  // Real time as the Service Object's milliseconds.
  double Ms(std::chrono::steady_clock::duration d) const {
    return std::chrono::duration<double, std::milli>(d).count() * speed_;
  }

 private:
  double speed_;
  platform::clock::ScaledClock clock_;
};

// Closes the display before the clock it runs on goes: declared after the clock, it ends first.
struct CloseFirst {
  opos::co::LineDisplay& display;
  ~CloseFirst() { (void)display.Close(); }  // a display closed already answers 101
};

// ---------------------------------------------------------------------------------------------
// Windows

struct WindowCase {
  const char* name;
  Values values;
  int32_t vr, vc, vh, vw, wh, ww;
  int32_t result;
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class VfdCreateWindow : public TqVFDSO, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(VfdCreateWindow, AcceptsOrRefuses) {
  const WindowCase& c = GetParam();
  Configure(c.values);
  Start();
  EXPECT_EQ(ld().CreateWindow(c.vr, c.vc, c.vh, c.vw, c.wh, c.ww), c.result);
  if (c.result != opos::kSuccess) {
    EXPECT_EQ(ld().CurrentWindow(), 0);
    return;
  }
  EXPECT_EQ(ld().CurrentWindow(), 1);
  EXPECT_EQ(ld().Rows(), c.wh);
  EXPECT_EQ(ld().Columns(), c.ww);
  // The new window's viewport shows its blank text over window 0's.
  ld().SetCurrentWindow(0);
  ASSERT_EQ(ld().DisplayText(Bytes(std::string(40, '#')), 0), opos::kSuccess);
  std::vector<std::string> rows(2, std::string(20, '#'));
  for (int32_t r = c.vr; r < c.vr + c.vh; ++r) rows[static_cast<std::size_t>(r)].replace(c.vc, c.vw, Blanks(c.vw));
  EXPECT_TRUE(Shows(rows));
}

const Values kTwoWindows = {{"MaxWindows", "2"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, VfdCreateWindow,
    ::testing::Values(WindowCase{"OneRowOf20OverAWindowOf40", kTwoWindows, 0, 0, 1, 20, 1, 40, opos::kSuccess},
                      WindowCase{"TwoRowsOf40OverOneOf20", kTwoWindows, 0, 0, 1, 20, 2, 40, opos::kIllegal},
                      WindowCase{"AViewportInTheMiddle", kTwoWindows, 1, 5, 1, 10, 3, 10, opos::kSuccess},
                      WindowCase{"ViewportRowBelowTheDisplay", kTwoWindows, 2, 0, 1, 20, 1, 20, opos::kIllegal},
                      WindowCase{"ViewportColumnRightOfIt", kTwoWindows, 0, 20, 1, 1, 1, 1, opos::kIllegal},
                      WindowCase{"ViewportWiderThanTheDisplay", kTwoWindows, 0, 0, 1, 21, 1, 21, opos::kIllegal},
                      WindowCase{"ViewportRunningOffTheBottom", kTwoWindows, 1, 0, 2, 20, 2, 20, opos::kIllegal},
                      WindowCase{"WindowSmallerThanItsViewport", kTwoWindows, 0, 0, 2, 20, 1, 20, opos::kIllegal},
                      WindowCase{"NoWindowsWithoutMaxWindows", {}, 0, 0, 1, 20, 1, 20, opos::kIllegal}),
    [](const ::testing::TestParamInfo<WindowCase>& p) { return std::string(p.param.name); });

TEST_F(TqVFDSO, WithWindowsTheClaimStillSendsEachRowOnce) {
  Configure(kTwoWindows);
  Start();
  // A change on row 2: once it shows, the refresh thread has passed, and row 1 did not change.
  ASSERT_EQ(ld().DisplayTextAt(1, 0, Bytes("mark"), 0), opos::kSuccess);
  ASSERT_TRUE(Shows({Blanks(20), Padded("mark")}));
  EXPECT_EQ(RowTexts(1).size(), 1u);
  EXPECT_EQ(RowTexts(2).size(), 2u);
  EXPECT_EQ(Packets(sim::kVfdAttributes).size(), 3u) << "each row's and the blink descriptors";
}

TEST_F(TqVFDSO, WithTwoWindowsAThirdWaitsUntilOneIsDestroyedAndCovered) {
  Configure(kTwoWindows);
  Start();
  ASSERT_EQ(ld().CreateWindow(0, 0, 1, 10, 1, 10), opos::kSuccess);
  ASSERT_EQ(ld().DisplayText(Bytes("one"), 0), opos::kSuccess);
  ASSERT_EQ(ld().CreateWindow(0, 10, 1, 10, 1, 10), opos::kSuccess);
  ASSERT_EQ(ld().CurrentWindow(), 2);
  ASSERT_EQ(ld().DisplayText(Bytes("two"), 0), opos::kSuccess);
  ASSERT_TRUE(Shows({Padded("one", 10) + Padded("two", 10), Blanks(20)}));
  EXPECT_EQ(ld().CreateWindow(1, 0, 1, 20, 1, 20), opos::kIllegal);

  ASSERT_EQ(ld().DestroyWindow(), opos::kSuccess);
  EXPECT_EQ(ld().CurrentWindow(), 0);
  EXPECT_EQ(ld().CreateWindow(1, 0, 1, 20, 1, 20), opos::kIllegal) << "destroyed but not covered";
  ASSERT_EQ(ld().DisplayTextAt(1, 0, Bytes("zero"), 0), opos::kSuccess);
  ASSERT_TRUE(Shows({Padded("one", 10) + Padded("two", 10), Padded("zero")})) << "its text stays";

  // Window 0 on top covers both: the destroyed one goes, and its number comes again.
  ASSERT_EQ(ld().RefreshWindow(0), opos::kSuccess);
  ASSERT_TRUE(Shows({Blanks(20), Padded("zero")}));
  ASSERT_EQ(ld().CreateWindow(1, 0, 1, 20, 1, 20), opos::kSuccess);
  EXPECT_EQ(ld().CurrentWindow(), 2);
  EXPECT_EQ(ld().RefreshWindow(7), opos::kIllegal);
  EXPECT_EQ(ld().DestroyWindow(), opos::kSuccess);
  EXPECT_EQ(ld().DestroyWindow(), opos::kIllegal) << "window 0";
}

// ---------------------------------------------------------------------------------------------
// Text

struct TextCase {
  const char* name;
  Values values;
  const char* code_page;  // OPOS_CODEPAGE, or nullptr
  std::function<void(opos::co::LineDisplay&)> write;
  std::vector<std::string> shown;
  std::string attributes;  // of row 1, as sent; empty: not looked at
  int32_t cursor_row, cursor_column;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class VfdTexts : public TqVFDSO, public ::testing::WithParamInterface<TextCase> {};

TEST_P(VfdTexts, WhatTheDisplayShows) {
  const TextCase& c = GetParam();
  if (c.code_page) setenv("OPOS_CODEPAGE", c.code_page, 1);
  Configure(c.values);
  Start();
  c.write(ld());
  EXPECT_TRUE(Shows(c.shown));
  if (!c.attributes.empty()) {
    EXPECT_EQ(Hex(vfd().row_attributes(0)), Hex(c.attributes));
  }
  EXPECT_EQ(ld().CursorRow(), c.cursor_row);
  EXPECT_EQ(ld().CursorColumn(), c.cursor_column);
}

void Write(opos::co::LineDisplay& d, const std::string& bytes, int32_t attribute = 0) {
  EXPECT_EQ(d.DisplayText(Bytes(bytes), attribute), opos::kSuccess);
}

const Values kKanji = {{"CharacterSet", "932"}, {"CapCharacterSet", "KANJI"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, VfdTexts,
    ::testing::Values(TextCase{"TwentyFiveCharactersWrap",
                               {},
                               nullptr,
                               [](auto& d) { Write(d, kAlphabet.substr(0, 25)); },
                               {kAlphabet.substr(0, 20), Padded(kAlphabet.substr(20, 5))},
                               "",
                               1,
                               5},
                      TextCase{"FortyFiveScrollOnce",
                               {},
                               nullptr,
                               [](auto& d) { Write(d, kAlphabet.substr(0, 45)); },
                               {kAlphabet.substr(20, 20), Padded(kAlphabet.substr(40, 5))},
                               "",
                               1,
                               5},
                      TextCase{"CursorColumnEqualToTheWidth",
                               {},
                               nullptr,
                               [](auto& d) {
                                 d.SetCursorColumn(20);
                                 EXPECT_EQ(d.ResultCode(), opos::kSuccess);
                                 d.SetCursorColumn(21);
                                 EXPECT_EQ(d.ResultCode(), opos::kIllegal);
                                 Write(d, "x");
                               },
                               {Blanks(20), Padded("x")},
                               "",
                               1,
                               1},
                      TextCase{"ReverseForTheRest",
                               {},
                               nullptr,
                               [](auto& d) { Write(d, "ab\x1B|rvCcd"); },
                               {Padded("abcd"), Blanks(20)},
                               std::string("\0\0\2\2", 4) + std::string(16, '\0'),
                               0,
                               4},
                      TextCase{"ABlinkRateSequenceIsRemoved",
                               {},
                               nullptr,
                               [](auto& d) { Write(d, "a\x1B|250Bb", opos::disp::kTextBlink); },
                               {Padded("ab"), Blanks(20)},
                               std::string("\1\1", 2) + std::string(18, '\0'),
                               0,
                               2},
                      TextCase{"CursorUpdate0",
                               {},
                               nullptr,
                               [](auto& d) {
                                 d.SetCursorUpdate(false);
                                 Write(d, "ab");
                                 Write(d, "c");
                                 EXPECT_EQ(d.DisplayTextAt(1, 3, Bytes("xy"), 0), opos::kSuccess);
                               },
                               {Padded("cb"), Padded("   xy")},
                               "",
                               0,
                               0},
                      TextCase{"KanjiNineteenAsciiThenAShiftJisCharacter",
                               kKanji,
                               nullptr,
                               [](auto& d) { Write(d, std::string(19, 'a') + "\x82\xA0"); },
                               {std::string(19, 'a') + " ", Padded("\x82\xA0")},
                               "",
                               1,
                               2},
                      TextCase{"KanjiInvalidTrailBecomesTheFullWidthSpace",
                               kKanji,
                               nullptr,
                               [](auto& d) { Write(d, "A\x82 B"); },
                               {Padded("A\x81\x40"
                                       "B"),
                                Blanks(20)},
                               "",
                               0,
                               4},
                      TextCase{"KoreanInvalidTrailBecomesA1A1",
                               {{"CharacterSet", "949"}},
                               nullptr,
                               [](auto& d) { Write(d, "\xB0\x41!"); },
                               {Padded("\xA1\xA1!"), Blanks(20)},
                               "",
                               0,
                               3},
                      TextCase{"ShiftJisWithoutKanjiBlanksThePair",
                               {{"CharacterSet", "932"}, {"CapCharacterSet", "KANA"}},
                               nullptr,
                               [](auto& d) {
                                 Write(d,
                                       "A\x82\xA0"
                                       "B");
                               },
                               {Padded("A  B"), Blanks(20)},
                               "",
                               0,
                               4},
                      TextCase{"MapCharacterSetTo1252",
                               {},
                               "1251",
                               [](auto& d) {
                                 d.SetMapCharacterSet(true);
                                 EXPECT_EQ(d.ResultCode(), opos::kSuccess);
                                 EXPECT_EQ(d.DisplayText(BStr(u"A\u0411\u00A9"), 0), opos::kSuccess);
                               },
                               {Padded("A \xA9"), Blanks(20)},
                               "",
                               0,
                               3},
                      TextCase{"WithoutMapCharacterSetTheAnsiBytes",
                               {},
                               "1251",
                               [](auto& d) { EXPECT_EQ(d.DisplayText(BStr(u"A\u0411\u00A9"), 0), opos::kSuccess); },
                               {Padded("A\xC1\xA9"), Blanks(20)},
                               "",
                               0,
                               3}),
    [](const ::testing::TestParamInfo<TextCase>& p) { return std::string(p.param.name); });

TEST_F(TqVFDSO, TextMethodsRefuseWhatTheWindowCannotTake) {
  Configure(kTwoWindows);
  Start();
  EXPECT_EQ(ld().DisplayText(Bytes("x"), 4), opos::kIllegal);
  EXPECT_EQ(ld().DisplayTextAt(2, 0, Bytes("x"), 0), opos::kIllegal);
  EXPECT_EQ(ld().DisplayTextAt(0, 21, Bytes("x"), 0), opos::kIllegal);
  EXPECT_EQ(ld().ScrollText(5, 1), opos::kIllegal);
  EXPECT_EQ(ld().ScrollText(opos::disp::kScrollUp, -1), opos::kIllegal);
  EXPECT_EQ(ld().DisplayText(BStr(), 0), opos::kSuccess) << "nothing to write";
  ASSERT_EQ(ld().CreateWindow(0, 0, 1, 20, 1, 40), opos::kSuccess);
  ld().SetMarqueeType(opos::disp::kMarqueeLeft);
  ASSERT_EQ(ld().ResultCode(), opos::kSuccess);
  EXPECT_EQ(ld().DisplayText(Bytes("x"), 0), opos::kIllegal);
  EXPECT_EQ(ld().ClearText(), opos::kIllegal);
  EXPECT_EQ(ld().ScrollText(opos::disp::kScrollLeft, 1), opos::kIllegal);
  ld().SetDeviceEnabled(false);
  EXPECT_EQ(ld().DisplayText(Bytes("x"), 0), opos::kDisabled);
  EXPECT_EQ(ld().CreateWindow(0, 0, 1, 20, 1, 20), opos::kDisabled);
}

TEST_F(TqVFDSO, ScrollTextAndClearText) {
  Start();
  ASSERT_EQ(ld().DisplayText(Bytes("0123456789abcdefghij"
                                   "second row"),
                             0),
            opos::kSuccess);
  ASSERT_EQ(ld().ScrollText(opos::disp::kScrollLeft, 3), opos::kSuccess);
  ASSERT_TRUE(Shows({"3456789abcdefghij   ", Padded("ond row")}));
  ASSERT_EQ(ld().ScrollText(opos::disp::kScrollUp, 1), opos::kSuccess);
  ASSERT_TRUE(Shows({Padded("ond row"), Blanks(20)}));
  ASSERT_EQ(ld().ClearText(), opos::kSuccess);
  ASSERT_TRUE(Shows({Blanks(20), Blanks(20)}));
  EXPECT_EQ(ld().CursorRow(), 0);
  EXPECT_EQ(ld().CursorColumn(), 0);
}

// ---------------------------------------------------------------------------------------------
// Marquees

// The text packets of row `row` from `from` on.
std::vector<std::string> Frames(const std::vector<sim::VfdPacket>& packets, std::size_t from = 0) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < packets.size(); ++i) out.push_back(packets[i].data);
  return out;
}

TEST_F(TqVFDSO, ALeftWalkBringsInAColumnPerUnitWaitAndPausesAfterFortySteps) {
  FastClock fast(4);
  CloseFirst close_first{ld()};
  Configure(kTwoWindows);
  Start();
  ASSERT_EQ(ld().CreateWindow(1, 0, 1, 20, 1, 40), opos::kSuccess);
  const std::string text = kAlphabet.substr(0, 40);
  ASSERT_EQ(ld().DisplayText(Bytes(text), 0), opos::kSuccess);
  ld().SetMarqueeUnitWait(100);
  ld().SetMarqueeRepeatWait(1000);
  Drain();
  ASSERT_TRUE(Shows({Blanks(20), text.substr(0, 20)}));
  const std::size_t before = RowTexts(2).size();
  const std::size_t all = vfd().good_packets().size();
  const auto started = std::chrono::steady_clock::now();
  ld().SetMarqueeType(opos::disp::kMarqueeLeft);
  ASSERT_EQ(ld().ResultCode(), opos::kSuccess);
  // Forty steps, the pause, and the first step of the next pass: one row packet each.
  ASSERT_TRUE(vfd().wait_packets(all + 41, 20s));
  const std::vector<sim::VfdPacket> packets = RowTexts(2);
  std::vector<std::string> expected;
  for (std::size_t step = 1; step <= 40; ++step)
    expected.push_back(Blanks(step < 20 ? 20 - step : 0) +
                       text.substr(step > 20 ? step - 20 : 0, std::min<std::size_t>(step, 20)));
  expected.push_back(Blanks(19) + "a");
  std::vector<std::string> frames = Frames(packets, before);
  frames.resize(41);
  EXPECT_EQ(frames, expected);
  // No step before its time, from the marquee's start on: a unit wait a step, then the pass's end
  // a repeat wait and a unit wait after the last step. The times are the packets' arrivals at the
  // display, which a loaded machine makes late but never early (a late packet shortens the gap
  // behind it, so the gaps themselves say nothing), as the Service Object's milliseconds, less the
  // one that its clock, counting whole ones, may be ahead.
  const auto at = [&](std::size_t i) { return fast.Ms(packets[before + i].time - started) + 1.0; };
  for (std::size_t i = 1; i < 40; ++i) EXPECT_GE(at(i), static_cast<double>(i) * 100.0) << "step " << i + 1;
  EXPECT_GE(at(40), 39 * 100.0 + 1000.0 + 100.0);
}

struct MarqueeCase {
  const char* name;
  int32_t viewport_height, viewport_width, window_height, window_width;
  std::vector<std::string> window;  // the text rows written
  int32_t type, format;
  std::vector<std::vector<std::string>> frames;  // the display's rows after each step, in order
};
void PrintTo(const MarqueeCase& c, std::ostream* os) { *os << c.name; }

class VfdMarquees : public TqVFDSO, public ::testing::WithParamInterface<MarqueeCase> {};

TEST_P(VfdMarquees, StepThroughTheWindow) {
  const MarqueeCase& c = GetParam();
  FastClock fast(4);
  CloseFirst close_first{ld()};
  Configure(kTwoWindows);
  Start();
  ASSERT_EQ(ld().CreateWindow(0, 0, c.viewport_height, c.viewport_width, c.window_height, c.window_width),
            opos::kSuccess);
  for (std::size_t r = 0; r < c.window.size(); ++r)
    ASSERT_EQ(ld().DisplayTextAt(static_cast<int32_t>(r), 0, Bytes(c.window[r]), 0), opos::kSuccess);
  ld().SetMarqueeFormat(c.format);
  ASSERT_EQ(ld().ResultCode(), opos::kSuccess);
  ld().SetMarqueeUnitWait(200);
  ld().SetMarqueeType(c.type);
  ASSERT_EQ(ld().ResultCode(), opos::kSuccess);
  // Each frame in turn; a frame stands for a unit wait, long enough to be seen.
  for (std::size_t i = 0; i < c.frames.size(); ++i)
    ASSERT_TRUE(vfd().wait_screen([&](const sim::VfdScreen& s) { return s.text == c.frames[i]; }, 20s))
        << "frame " << i + 1 << ": " << c.frames[i][0] << "|" << c.frames[i][1];
}

INSTANTIATE_TEST_SUITE_P(Cases, VfdMarquees,
                         ::testing::Values(MarqueeCase{"LeftPlaceFillsTheViewportFirst",
                                                       1,
                                                       20,
                                                       1,
                                                       40,
                                                       {kAlphabet.substr(0, 40)},
                                                       3,
                                                       1,
                                                       {{Padded("a"), Blanks(20)},
                                                        {Padded("abc"), Blanks(20)},
                                                        {kAlphabet.substr(0, 20), Blanks(20)},
                                                        {kAlphabet.substr(1, 20), Blanks(20)},
                                                        {kAlphabet.substr(20, 20), Blanks(20)},
                                                        {Padded("a"), Blanks(20)}}},
                                           MarqueeCase{"RightWalk",
                                                       1,
                                                       20,
                                                       1,
                                                       40,
                                                       {kAlphabet.substr(0, 40)},
                                                       4,
                                                       0,
                                                       {{Padded("N"), Blanks(20)},
                                                        {kAlphabet.substr(20, 20), Blanks(20)},
                                                        {kAlphabet.substr(0, 20), Blanks(20)},
                                                        {Padded("N"), Blanks(20)}}},
                                           MarqueeCase{"UpWalk",
                                                       2,
                                                       20,
                                                       4,
                                                       20,
                                                       {"first", "second", "third", "fourth"},
                                                       1,
                                                       0,
                                                       {{Blanks(20), Padded("first")},
                                                        {Padded("first"), Padded("second")},
                                                        {Padded("third"), Padded("fourth")},
                                                        {Blanks(20), Padded("first")}}},
                                           MarqueeCase{"DownWalk",
                                                       2,
                                                       20,
                                                       4,
                                                       20,
                                                       {"first", "second", "third", "fourth"},
                                                       2,
                                                       0,
                                                       {{Padded("fourth"), Blanks(20)},
                                                        {Padded("third"), Padded("fourth")},
                                                        {Padded("first"), Padded("second")},
                                                        {Padded("fourth"), Blanks(20)}}},
                                           MarqueeCase{"UpPlace",
                                                       2,
                                                       20,
                                                       4,
                                                       20,
                                                       {"first", "second", "third", "fourth"},
                                                       1,
                                                       1,
                                                       {{Padded("first"), Blanks(20)},
                                                        {Padded("first"), Padded("second")},
                                                        {Padded("second"), Padded("third")},
                                                        {Padded("first"), Blanks(20)}}}),
                         [](const ::testing::TestParamInfo<MarqueeCase>& p) { return std::string(p.param.name); });

TEST_F(TqVFDSO, TextWrittenInInitShowsOnlyWhenTheMarqueeStops) {
  Configure(kTwoWindows);
  Start();
  ASSERT_EQ(ld().CreateWindow(1, 0, 1, 20, 1, 40), opos::kSuccess);
  ld().SetMarqueeType(opos::disp::kMarqueeInit);
  ASSERT_EQ(ld().ResultCode(), opos::kSuccess);
  ASSERT_EQ(ld().DisplayText(Bytes("loaded while hidden"), 0), opos::kSuccess);
  // A mark on window 0: once it shows, the pass that hid the text has been sent too.
  ld().SetCurrentWindow(0);
  ASSERT_EQ(ld().DisplayText(Bytes("mark"), 0), opos::kSuccess);
  ASSERT_TRUE(Shows({Padded("mark"), Blanks(20)}));
  for (const auto& p : RowTexts(2)) EXPECT_EQ(p.data, Blanks(20));
  ld().SetCurrentWindow(1);
  ld().SetMarqueeType(opos::disp::kMarqueeNone);
  ASSERT_EQ(ld().ResultCode(), opos::kSuccess);
  EXPECT_TRUE(Shows({Padded("mark"), Padded("loaded while hidden")}));
}

TEST_F(TqVFDSO, ActiveMarqueeWindowsLimit) {
  Configure({{"MaxWindows", "3"}, {"ActiveMarqueeWindowsLimit", "1"}});
  Start();
  ld().SetMarqueeType(opos::disp::kMarqueeLeft);
  EXPECT_EQ(ld().ResultCode(), opos::kIllegal) << "not on window 0";
  ASSERT_EQ(ld().CreateWindow(0, 0, 1, 20, 1, 40), opos::kSuccess);
  ld().SetMarqueeType(opos::disp::kMarqueeLeft);
  ASSERT_EQ(ld().ResultCode(), opos::kSuccess);
  ASSERT_EQ(ld().CreateWindow(1, 0, 1, 20, 1, 40), opos::kSuccess);
  ld().SetMarqueeType(opos::disp::kMarqueeRight);
  EXPECT_EQ(ld().ResultCode(), opos::kIllegal) << "one at a time";
  EXPECT_EQ(ld().MarqueeType(), 0);
  ld().SetCurrentWindow(1);
  ld().SetMarqueeType(opos::disp::kMarqueeNone);
  ASSERT_EQ(ld().ResultCode(), opos::kSuccess);
  ld().SetCurrentWindow(2);
  ld().SetMarqueeType(opos::disp::kMarqueeRight);
  EXPECT_EQ(ld().ResultCode(), opos::kSuccess);
  EXPECT_EQ(ld().MarqueeType(), opos::disp::kMarqueeRight);
  ld().SetMarqueeFormat(2);
  EXPECT_EQ(ld().ResultCode(), opos::kIllegal);
  ld().SetMarqueeType(6);
  EXPECT_EQ(ld().ResultCode(), opos::kIllegal);
}

// ---------------------------------------------------------------------------------------------
// Inter-character wait

TEST_F(TqVFDSO, AWindowSwitchDuringPausedTextEndsThePausesAndComesAtTheEnd) {
  Configure(kTwoWindows);
  Start();
  ASSERT_EQ(ld().CreateWindow(0, 0, 1, 20, 1, 20), opos::kSuccess);
  ld().SetInterCharacterWait(100);
  ASSERT_EQ(ld().ResultCode(), opos::kSuccess);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(ld().DisplayText(Bytes("ABCDEFGHIJ"), 0), opos::kSuccess);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << "the method only queues";
  ASSERT_TRUE(vfd().wait_screen([](const sim::VfdScreen& s) { return s.text[0].substr(0, 2) == "AB"; }));
  const std::size_t before = RowTexts(1).size();
  ld().SetCurrentWindow(0);
  EXPECT_EQ(ld().ResultCode(), opos::kSuccess);
  // The switch came when the text was done: reading a property waits for it.
  EXPECT_EQ(ld().CurrentWindow(), 0);
  ASSERT_TRUE(Shows({"ABCDEFGHIJ" + Blanks(10), Blanks(20)}));
  // No more pauses: the rest came in one go (at most the character being paused at first).
  const std::vector<sim::VfdPacket> rows = RowTexts(1);
  EXPECT_LE(rows.size() - before, 2u) << "row 1 was sent " << rows.size() - before << " times after the switch";
  EXPECT_EQ(rows.back().data, "ABCDEFGHIJ" + Blanks(10));
}

TEST_F(TqVFDSO, DestroyingTheWindowOfPausedTextEndsTheTextAndItsRestNeverComes) {
  Configure(kTwoWindows);
  Start();
  ASSERT_EQ(ld().CreateWindow(1, 0, 1, 20, 1, 20), opos::kSuccess);
  ld().SetInterCharacterWait(200);
  ASSERT_EQ(ld().DisplayText(Bytes("ABCDEFGHIJ"), 0), opos::kSuccess);
  ASSERT_TRUE(vfd().wait_screen([](const sim::VfdScreen& s) { return s.text[1].substr(0, 2) == "AB"; }));
  ASSERT_EQ(ld().DestroyWindow(), opos::kSuccess);
  // Window 0 on top covers the destroyed window while its text may still be running; the
  // cleanup leaves a window alone until its text is done.
  ASSERT_EQ(ld().RefreshWindow(0), opos::kSuccess);
  EXPECT_EQ(ld().CurrentWindow(), 0);
  ASSERT_TRUE(Shows({Blanks(20), Blanks(20)}));
  for (const auto& p : RowTexts(2)) EXPECT_NE(p.data, "ABCDEFGHIJ" + Blanks(10)) << "the rest never came";
  // Once the text is done the window goes, and its number comes again.
  ASSERT_EQ(ld().CreateWindow(0, 0, 1, 20, 1, 20), opos::kSuccess);
  const int32_t first = ld().CurrentWindow();
  ASSERT_EQ(ld().CreateWindow(1, 0, 1, 20, 1, 20), opos::kSuccess);
  EXPECT_EQ(std::min(first, ld().CurrentWindow()), 1);
  EXPECT_EQ(std::max(first, ld().CurrentWindow()), 2);
}

TEST_F(TqVFDSO, PropertyReadsWaitForPausedText) {
  Start();
  ld().SetInterCharacterWait(50);
  ASSERT_EQ(ld().ResultCode(), opos::kSuccess);
  ASSERT_EQ(ld().DisplayText(Bytes("0123456789"), 0), opos::kSuccess);
  EXPECT_EQ(ld().CursorColumn(), 10) << "read after the whole text";
  EXPECT_EQ(vfd().row_text(0), Padded("0123456789")) << "without windows the executor sends each character";
  EXPECT_GE(RowTexts(1).size(), 10u) << "character by character";
  ld().SetCurrentWindow(3);
  EXPECT_EQ(ld().ResultCode(), opos::kIllegal);
  EXPECT_EQ(ld().ScrollText(opos::disp::kScrollUp, 1), opos::kIllegal) << "not with an inter-character wait";
}

// ---------------------------------------------------------------------------------------------
// Power reporting

// Sets the power-fail event until the test says otherwise.
OPOS_CHILD_ROLE(vfd_power_fails) {
  auto power_fail = std::move(psync::Event::create(kPowerFailEventName, true, false).object);
  auto back = std::move(psync::Event::open(args.at(0)).object);
  if (!power_fail || !back) return 2;
  power_fail->set();
  if (!back->wait(30000).acquired()) return 3;
  power_fail->reset();
  return 0;
}

TEST_F(TqVFDSO, APowerFailureReports2004ThenOnlineWithAFullRedraw) {
  FastClock fast(4);
  CloseFirst close_first{ld()};
  Configure({{"MaxWindows", "1"}, {"ErrorDisconnected", "T"}});
  ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
  ASSERT_EQ(ld().ClaimDevice(3000), opos::kSuccess);
  ld().SetPowerNotify(1);
  ASSERT_EQ(ld().ResultCode(), opos::kSuccess);
  ld().SetDeviceEnabled(true);
  ASSERT_TRUE(vfd().wait_packets(ClaimPackets()));
  ASSERT_EQ(ld().DisplayText(Bytes("before"), 0), opos::kSuccess);
  ASSERT_TRUE(Shows({Padded("before"), Blanks(20)}));
  ASSERT_TRUE(pump_until([&] { return statuses_ == std::vector<int32_t>{2001}; }, 40000));

  auto back = std::move(psync::Event::create("vfd power back", true, false).object);
  ASSERT_TRUE(back);
  auto child = opos::test::Child::spawn("vfd_power_fails", {"vfd power back"});
  ASSERT_TRUE(pump_until([&] { return statuses_.size() >= 2; }, 40000));
  EXPECT_EQ(statuses_, (std::vector<int32_t>{2001, 2004}));
  EXPECT_EQ(ld().PowerState(), 2004);
  EXPECT_EQ(ld().DisplayText(Bytes("x"), 0), opos::kNoHardware) << "ErrorDisconnected";
  EXPECT_EQ(ld().CheckHealth(opos::kHealthInternal), opos::kNoHardware);

  vfd().clear_packets();
  back->set();
  ASSERT_EQ(child.wait(), 0);
  ASSERT_TRUE(pump_until([&] { return statuses_.size() >= 3; }, 40000));
  EXPECT_EQ(statuses_, (std::vector<int32_t>{2001, 2004, 2001}));
  EXPECT_EQ(ld().PowerState(), 2001);
  // Every row and both descriptor sets again.
  ASSERT_TRUE(vfd().wait_packets(6));
  std::vector<std::string> redraw;
  for (const auto& p : vfd().good_packets())
    redraw.push_back(std::to_string(p.command) + "/" + std::to_string(p.parameter));
  std::sort(redraw.begin(), redraw.end());
  EXPECT_EQ(redraw, (std::vector<std::string>{"5/1", "5/2", "5/4", "8/1", "8/2", "8/4"}));
  EXPECT_TRUE(Shows({Padded("before"), Blanks(20)}));
  EXPECT_EQ(ld().DisplayText(Bytes("after"), 0), opos::kSuccess);
  EXPECT_TRUE(Shows({Padded("beforeafter"), Blanks(20)}));
}

}  // namespace

// The display model driven the way a deliverable drives it, with a host that records the rows
// it is sent: windows, the text writer, scrolling, marquees with their timers, the options in
// which the two displays differ, and the workers.
#include "so/common/vfd_display/vfd_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "opos/line_display.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/sync/sync.h"
#include "so/common/vfd_display/tests/vfd_test_bytes.h"

namespace opos::common {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using testing::Hex;

// Records what reaches the display: the last text and attributes of each row.
class Host final : public VfdDisplayHost {
 public:
  int32_t CharacterSet() const override { return character_set; }
  bool SendRow(Row kind, int32_t row, std::string_view bytes) override {
    std::lock_guard lk(mutex);
    if (refuse) return false;
    (kind == Row::kText ? text : attributes)[row] = std::string(bytes);
    ++sent;
    cv.notify_all();
    return true;
  }
  void WaitForCommands(Wait) override {}
  void Offline() override { Count(offline); }
  void Online() override { Count(online); }
  void Repainted() override { Count(repainted); }
  bool MayStepMarquees() override {
    ++passes;
    return may_step;
  }
  void RefreshThreadStarting() override { refresh_thread_calls += 1; }
  void RefreshThreadEnding() override { refresh_thread_calls += 10; }

  void Count(std::atomic<int>& n) {
    std::lock_guard lk(mutex);
    ++n;
    cv.notify_all();
  }
  std::string Text(int32_t row) {
    std::lock_guard lk(mutex);
    return text[row];
  }
  std::string Attributes(int32_t row) {
    std::lock_guard lk(mutex);
    return attributes[row];
  }
  int Sent() {
    std::lock_guard lk(mutex);
    return sent;
  }
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock lk(mutex);
    return cv.wait_for(lk, 10s, [&] {
      lk.unlock();
      const bool d = done();
      lk.lock();
      return d;
    });
  }

  std::atomic<int32_t> character_set{101};
  std::atomic<bool> may_step{true};
  bool refuse = false;  // under the mutex: every row fails to reach the display
  std::atomic<int> offline{0}, online{0}, repainted{0}, passes{0}, refresh_thread_calls{0};
  std::mutex mutex;
  std::condition_variable cv;
  std::map<int32_t, std::string> text, attributes;
  int sent = 0;
};

std::string Blanks(std::size_t n) { return std::string(n, ' '); }
std::string Padded(const std::string& s, std::size_t n = 20) { return s + Blanks(n - s.size()); }

class VfdDisplayModel : public ::testing::Test {
 protected:
  void Open(int32_t windows = 0, VfdDisplayOptions o = {}) {
    o.DeviceWindows = windows;
    display_.Open(o);
    display_.RefreshPass(true);  // the first send draws every row
  }
  // A pass of the refresh thread, driven by hand.
  void Pass() { display_.RefreshPass(true); }

  Host host_;
  VfdDisplay display_{host_};
};

// ---------------------------------------------------------------------------------------------
// Windows

TEST_F(VfdDisplayModel, CreateWindowAcceptsAndRefuses) {
  struct Row {
    const char* name;
    int32_t vr, vc, vh, vw, wh, ww;
    int32_t result;
  } rows[] = {
      {"a 1 x 20 viewport over a 1 x 40 window", 0, 0, 1, 20, 1, 40, kSuccess},
      {"a 2 x 20 viewport over a 4 x 20 window", 0, 0, 2, 20, 4, 20, kSuccess},
      {"a 1 x 20 viewport over a 2 x 40 window: larger both ways", 0, 0, 1, 20, 2, 40, kIllegal},
      {"a viewport row below the display", 2, 0, 1, 20, 1, 20, kIllegal},
      {"a negative viewport row", -1, 0, 1, 20, 1, 20, kIllegal},
      {"a viewport column right of the display", 0, 20, 1, 1, 1, 1, kIllegal},
      {"a viewport height of 0", 0, 0, 0, 20, 1, 20, kIllegal},
      {"a viewport wider than the display", 0, 0, 1, 21, 1, 21, kIllegal},
      {"a window lower than its viewport", 0, 0, 2, 20, 1, 20, kIllegal},
      {"a window narrower than its viewport", 0, 0, 1, 20, 1, 19, kIllegal},
      {"a viewport that runs off the bottom", 1, 0, 2, 20, 2, 20, kIllegal},
      {"a viewport that runs off the right", 0, 10, 1, 11, 1, 11, kIllegal},
      {"the bottom right cell", 1, 19, 1, 1, 1, 1, kSuccess},
  };
  for (const Row& r : rows) {
    Open(1);
    EXPECT_EQ(display_.CreateWindow(r.vr, r.vc, r.vh, r.vw, r.wh, r.ww), r.result) << r.name;
    EXPECT_EQ(display_.CurrentWindow(), r.result == kSuccess ? 1 : 0) << r.name;
  }
  Open(0);
  EXPECT_EQ(display_.CreateWindow(0, 0, 1, 20, 1, 20), kIllegal) << "no windows";
}

TEST_F(VfdDisplayModel, AWindowBeyondTheStatedSideIsRefused) {
  VfdDisplayOptions o;
  o.MaxWindowSide = 40;
  Open(1, o);
  EXPECT_EQ(display_.CreateWindow(0, 0, 1, 20, 1, 41), kIllegal);
  EXPECT_EQ(display_.CreateWindow(0, 0, 1, 20, 1, 0x7FFFFFFF), kIllegal);
  EXPECT_EQ(display_.CreateWindow(0, 0, 1, 20, 1, 40), kSuccess);
}

TEST_F(VfdDisplayModel, ARowThatDidNotReachTheDisplayGoesOutAtTheNextSend) {
  Open(0);
  {
    std::lock_guard lk(host_.mutex);
    host_.refuse = true;
  }
  display_.WriteText("lost", 0);
  EXPECT_EQ(host_.Text(1), Blanks(20));
  {
    std::lock_guard lk(host_.mutex);
    host_.refuse = false;
  }
  display_.SendScreenChanges();
  EXPECT_EQ(host_.Text(1), Padded("lost"));
  const int sent = host_.Sent();
  display_.SendScreenChanges();
  EXPECT_EQ(host_.Sent(), sent) << "once it arrived, the row is sent";
}

TEST_F(VfdDisplayModel, ARepaintAskedForRedrawsAtTheNextOnlinePass) {
  Open(1);
  const int sent = host_.Sent();
  Pass();
  EXPECT_EQ(host_.Sent(), sent) << "nothing changed";
  display_.RequestRepaint();
  display_.RefreshPass(false);
  EXPECT_EQ(host_.Sent(), sent) << "not while the display cannot be reached";
  EXPECT_EQ(host_.repainted, 0);
  Pass();
  EXPECT_EQ(host_.Sent(), sent + 4) << "text and attributes of both rows";
  EXPECT_EQ(host_.repainted, 1);
}

TEST_F(VfdDisplayModel, WindowIdsAreReusedOnceTheWindowIsGone) {
  Open(3);
  ASSERT_EQ(display_.CreateWindow(0, 0, 1, 10, 1, 10), kSuccess);
  ASSERT_EQ(display_.CreateWindow(0, 10, 1, 10, 1, 10), kSuccess);
  EXPECT_EQ(display_.CurrentWindow(), 2);
  ASSERT_EQ(display_.SetCurrentWindow(1), kSuccess);
  ASSERT_EQ(display_.DestroyWindow(), kSuccess);
  EXPECT_EQ(display_.CurrentWindow(), 0);
  EXPECT_EQ(display_.DestroyWindow(), kIllegal) << "window 0 stays";
  ASSERT_EQ(display_.CreateWindow(1, 0, 1, 5, 1, 5), kSuccess);
  EXPECT_EQ(display_.CurrentWindow(), 3) << "1 is still in the list";
  EXPECT_EQ(display_.WindowIds(), (std::vector<int32_t>{0, 1, 2, 3}));
  // A window over the whole of 1's viewport covers it: the cleanup removes it.
  ASSERT_EQ(display_.SetCurrentWindow(0), kSuccess);
  EXPECT_EQ(display_.CreateWindow(0, 0, 1, 10, 1, 10), kIllegal) << "three windows";
  ASSERT_EQ(display_.RefreshWindow(3), kSuccess);
  EXPECT_EQ(display_.SetCurrentWindow(1), kIllegal) << "a destroyed window cannot be chosen";
  display_.CleanupPass();
  EXPECT_EQ(display_.WindowIds(), (std::vector<int32_t>{0, 1, 2, 3})) << "1 is not yet covered";
  ASSERT_EQ(display_.SetCurrentWindow(2), kSuccess);
  ASSERT_EQ(display_.DestroyWindow(), kSuccess);
  ASSERT_EQ(display_.CreateWindow(0, 0, 1, 20, 1, 20), kIllegal) << "full until the cleanup ran";
}

TEST_F(VfdDisplayModel, ADestroyedWindowsTextStaysUntilCovered) {
  Open(2);
  ASSERT_EQ(display_.CreateWindow(1, 0, 1, 10, 1, 10), kSuccess);
  display_.WriteText("window one", 0);
  Pass();
  EXPECT_EQ(host_.Text(2), Padded("window one"));
  ASSERT_EQ(display_.DestroyWindow(), kSuccess);
  display_.WriteText("zero", 0);
  Pass();
  display_.CleanupPass();
  EXPECT_EQ(host_.Text(1), Padded("zero"));
  EXPECT_EQ(host_.Text(2), Padded("window one")) << "still shown over window 0";
  EXPECT_EQ(display_.WindowIds(), (std::vector<int32_t>{0, 1}));
  // Window 2 over the same cells covers it; the cleanup then removes it.
  ASSERT_EQ(display_.CreateWindow(1, 0, 1, 10, 1, 10), kSuccess);
  EXPECT_EQ(display_.CurrentWindow(), 2);
  display_.CleanupPass();
  EXPECT_EQ(display_.WindowIds(), (std::vector<int32_t>{0, 2}));
  Pass();
  EXPECT_EQ(host_.Text(2), Blanks(20));
}

// ---------------------------------------------------------------------------------------------
// Text

struct TextStep {
  enum Kind { kText, kTextAt, kColumn, kRow, kUpdate, kScroll } kind;
  std::string text;
  int32_t a = 0, b = 0;  // attribute; or row, column; or the value; or direction, units
};
struct TextCase {
  const char* name;
  int32_t character_set;
  int32_t cap_character_set;
  std::vector<TextStep> steps;
  std::string row1, row2;  // what the display shows
  std::string attributes1;
  int32_t cursor_row, cursor_column;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class VfdTextWriter : public VfdDisplayModel, public ::testing::WithParamInterface<TextCase> {};

TEST_P(VfdTextWriter, WritesTheCurrentWindow) {
  const TextCase& c = GetParam();
  host_.character_set = c.character_set;
  VfdDisplayOptions o;
  o.CapCharacterSet = c.cap_character_set;
  Open(0, o);
  for (const TextStep& s : c.steps) {
    switch (s.kind) {
      case TextStep::kText:
        display_.WriteText(s.text, s.a);
        break;
      case TextStep::kTextAt:
        display_.WriteTextAt(s.a, s.b, s.text, 0);
        break;
      case TextStep::kColumn:
        ASSERT_EQ(display_.SetCursorColumn(s.a), kSuccess);
        break;
      case TextStep::kRow:
        ASSERT_EQ(display_.SetCursorRow(s.a), kSuccess);
        break;
      case TextStep::kUpdate:
        ASSERT_EQ(display_.SetCursorUpdate(s.a), kSuccess);
        break;
      case TextStep::kScroll:
        display_.ScrollText(s.a, s.b);
        break;
    }
  }
  EXPECT_EQ(Hex(host_.Text(1)), Hex(c.row1));
  EXPECT_EQ(Hex(host_.Text(2)), Hex(c.row2));
  if (!c.attributes1.empty()) {
    EXPECT_EQ(Hex(host_.Attributes(1)), Hex(c.attributes1));
  }
  EXPECT_EQ(display_.CursorRow(), c.cursor_row);
  EXPECT_EQ(display_.CursorColumn(), c.cursor_column);
}

const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

INSTANTIATE_TEST_SUITE_P(
    Cases, VfdTextWriter,
    ::testing::Values(
        TextCase{"TwentyFiveCharactersWrap",
                 101,
                 998,
                 {{TextStep::kText, kAlphabet.substr(0, 25)}},
                 kAlphabet.substr(0, 20),
                 Padded(kAlphabet.substr(20, 5)),
                 "",
                 1,
                 5},
        TextCase{"FortyFiveScrollOnce",
                 101,
                 998,
                 {{TextStep::kText, kAlphabet.substr(0, 45)}},
                 kAlphabet.substr(20, 20),
                 Padded(kAlphabet.substr(40, 5)),
                 "",
                 1,
                 5},
        TextCase{"CursorColumnAtTheWidthWrapsTheNextCharacter",
                 101,
                 998,
                 {{TextStep::kColumn, "", 20}, {TextStep::kText, "x"}},
                 Blanks(20),
                 Padded("x"),
                 "",
                 1,
                 1},
        TextCase{"CarriageReturnAndLineFeed",
                 101,
                 998,
                 {{TextStep::kText, "abc\rX\nde"}},
                 Padded("Xbc"),
                 Padded("de"),
                 "",
                 1,
                 2},
        TextCase{"ReverseForTheRest",
                 101,
                 998,
                 {{TextStep::kText, "ab\x1B|rvCcd"}},
                 Padded("abcd"),
                 Blanks(20),
                 std::string("\0\0\x02\x02", 4) + std::string(16, '\0'),
                 0,
                 4},
        TextCase{
            "NormalEndsIt", 101, 998, {{TextStep::kText, "\x1B|rvCa\x1B|Nb", 1}}, Padded("ab"), Blanks(20), "", 0, 2},
        TextCase{
            "ABlinkRateIsRemoved", 101, 998, {{TextStep::kText, "a\x1B|500Bb", 1}}, Padded("ab"), Blanks(20), "", 0, 2},
        TextCase{"AnUnknownSequenceIsText",
                 101,
                 998,
                 {{TextStep::kText, "a\x1B|2uCb"}},
                 Padded("a\x1B|2uCb"),
                 Blanks(20),
                 "",
                 0,
                 7},
        TextCase{"ATextEndingInsideASequenceWritesTheRest",
                 101,
                 998,
                 {{TextStep::kText, "ab\x1B|rv"}},
                 Padded("ab\x1B|rv"),
                 Blanks(20),
                 "",
                 0,
                 6},
        TextCase{"CursorUpdate0KeepsTheCursor",
                 101,
                 998,
                 {{TextStep::kUpdate, "", 0}, {TextStep::kTextAt, "xy", 1, 3}},
                 Blanks(20),
                 Padded("   xy"),
                 "",
                 0,
                 0},
        TextCase{
            "TextAtMovesTheCursor", 101, 998, {{TextStep::kTextAt, "xy", 1, 3}}, Blanks(20), Padded("   xy"), "", 1, 5},
        TextCase{"KanjiInTheLastColumnStartsTheNextRow",
                 932,
                 11,
                 {{TextStep::kColumn, "", 19}, {TextStep::kText, "\x82\xA0"}},
                 Blanks(20),
                 Padded("\x82\xA0"),
                 "",
                 1,
                 2},
        TextCase{"KanjiOverwritingAFirstHalfBlanksTheSecond",
                 932,
                 11,
                 {{TextStep::kText, "\x82\xA0"}, {TextStep::kColumn, "", 0}, {TextStep::kText, "A"}},
                 Padded("A"),
                 Blanks(20),
                 "",
                 0,
                 1},
        TextCase{"KanjiOverwritingASecondHalfBlanksTheFirst",
                 932,
                 11,
                 {{TextStep::kText, "\x82\xA0"}, {TextStep::kColumn, "", 1}, {TextStep::kText, "B"}},
                 Padded(" B"),
                 Blanks(20),
                 "",
                 0,
                 2},
        TextCase{
            "KanjiAWriteAtColumn0OfTheFirstRow", 932, 11, {{TextStep::kText, "Z"}}, Padded("Z"), Blanks(20), "", 0, 1},
        TextCase{"KanjiOverwritingAFirstHalfInTheLastColumnLeavesTheNextRow",
                 932,
                 11,
                 {{TextStep::kTextAt, std::string(18, 'a') + "\x82\xA0", 0, 0},
                  {TextStep::kTextAt, "K", 1, 0},
                  {TextStep::kScroll, "", 4, 1},
                  {TextStep::kTextAt, "Q", 0, 19}},
                 " " + std::string(18, 'a') + "Q",
                 Padded(" K"),
                 "",
                 0,
                 20},
        TextCase{"KoreanTrailBytesAreKept",
                 949,
                 998,
                 {{TextStep::kText, "\xB0\xA1"}},
                 Padded("\xB0\xA1"),
                 Blanks(20),
                 "",
                 0,
                 2}),
    [](const ::testing::TestParamInfo<TextCase>& p) { return std::string(p.param.name); });

TEST_F(VfdDisplayModel, TheDisplayedRowsGoOutOnlyWhenTheyChange) {
  Open(0);
  const int before = host_.Sent();
  display_.WriteText("abc", 0);
  EXPECT_EQ(host_.Sent(), before + 1) << "the text row, the attributes are unchanged";
  display_.WriteTextAt(0, 0, "abc", 0);
  EXPECT_EQ(host_.Sent(), before + 1) << "nothing changed";
  display_.WriteText("d", disp::kTextBlink);
  EXPECT_EQ(host_.Sent(), before + 3);
  display_.ForceRedraw();
  display_.SendScreenChanges();
  EXPECT_EQ(host_.Sent(), before + 7) << "a redraw sends every row";
}

TEST_F(VfdDisplayModel, ScrollTextMovesTheTextOrTheViewport) {
  Open(2);
  display_.WriteText("0123456789abcdefghij", 0);
  display_.ScrollText(disp::kScrollLeft, 3);
  Pass();
  EXPECT_EQ(host_.Text(1), "3456789abcdefghij   ");
  display_.ScrollText(disp::kScrollRight, 5);
  Pass();
  EXPECT_EQ(host_.Text(1), "     3456789abcdefgh");
  display_.ScrollText(disp::kScrollDown, 1);
  Pass();
  EXPECT_EQ(host_.Text(2), "     3456789abcdefgh");
  EXPECT_EQ(host_.Text(1), Blanks(20));
  display_.ScrollText(disp::kScrollUp, 99);
  Pass();
  EXPECT_EQ(host_.Text(2), Blanks(20));
  // A window wider than its viewport: the viewport moves, at most to the window's end.
  ASSERT_EQ(display_.CreateWindow(1, 0, 1, 10, 1, 30), kSuccess);
  display_.WriteText("abcdefghijklmnopqrstuvwxyz0123", 0);
  display_.ScrollText(disp::kScrollLeft, 5);
  Pass();
  EXPECT_EQ(host_.Text(2), "fghijklmno" + Blanks(10));
  display_.ScrollText(disp::kScrollLeft, 1000);
  Pass();
  EXPECT_EQ(host_.Text(2), "uvwxyz0123" + Blanks(10));
  display_.ScrollText(disp::kScrollRight, 1000);
  Pass();
  EXPECT_EQ(host_.Text(2), "abcdefghij" + Blanks(10));
}

TEST_F(VfdDisplayModel, ChecksOfTheTextMethods) {
  Open(2);
  EXPECT_EQ(display_.CheckDisplayText(3), kSuccess);
  EXPECT_EQ(display_.CheckDisplayText(4), kIllegal);
  EXPECT_EQ(display_.CheckDisplayTextAt(2, 0, 0), kIllegal);
  EXPECT_EQ(display_.CheckDisplayTextAt(1, 20, 0), kSuccess) << "the width itself";
  EXPECT_EQ(display_.CheckDisplayTextAt(1, 21, 0), kIllegal);
  EXPECT_EQ(display_.CheckScrollText(5, 1), kIllegal);
  EXPECT_EQ(display_.CheckScrollText(1, -1), kIllegal);
  ASSERT_EQ(display_.SetInterCharacterWait(10), kSuccess);
  EXPECT_EQ(display_.CheckScrollText(1, 1), kIllegal) << "not with an inter-character wait";
  ASSERT_EQ(display_.CreateWindow(1, 0, 1, 10, 1, 20), kSuccess);
  ASSERT_EQ(display_.SetMarqueeType(disp::kMarqueeLeft), kSuccess);
  EXPECT_EQ(display_.CheckDisplayText(0), kIllegal) << "a marquee runs";
  EXPECT_EQ(display_.CheckClearText(), kIllegal);
  ASSERT_EQ(display_.SetMarqueeType(disp::kMarqueeInit), kSuccess);
  EXPECT_EQ(display_.CheckDisplayText(0), kSuccess);
}

// ---------------------------------------------------------------------------------------------
// Marquees

TEST_F(VfdDisplayModel, ALeftWalkStepsEveryUnitWaitAndPausesAfterEachPass) {
  Open(2);
  ASSERT_EQ(display_.CreateWindow(1, 0, 1, 20, 1, 40), kSuccess);
  const std::string text = kAlphabet.substr(0, 40);
  display_.WriteText(text, 0);
  ASSERT_EQ(display_.SetMarqueeUnitWait(100), kSuccess);
  ASSERT_EQ(display_.SetMarqueeRepeatWait(1000), kSuccess);
  ASSERT_EQ(display_.SetMarqueeType(disp::kMarqueeLeft), kSuccess);
  for (int step = 1; step <= 40; ++step) {
    Pass();
    const std::string in =
        text.substr(static_cast<std::size_t>(std::max(0, step - 20)), static_cast<std::size_t>(std::min(step, 20)));
    ASSERT_EQ(host_.Text(2), Blanks(static_cast<std::size_t>(std::max(0, 20 - step))) + in) << "step " << step;
    // Nothing moves until the unit wait is over.
    EXPECT_TRUE(display_.LowerTimers(99));
    Pass();
    ASSERT_EQ(host_.Text(2), Blanks(static_cast<std::size_t>(std::max(0, 20 - step))) + in) << "step " << step;
    EXPECT_FALSE(display_.LowerTimers(1));
  }
  Pass();  // the pass is over: the repeat wait
  EXPECT_EQ(host_.Text(2), text.substr(20));
  EXPECT_TRUE(display_.LowerTimers(999));
  Pass();
  EXPECT_EQ(host_.Text(2), text.substr(20));
  EXPECT_FALSE(display_.LowerTimers(1));
  Pass();
  EXPECT_EQ(host_.Text(2), Blanks(19) + "a") << "from a blank viewport again";
}

TEST_F(VfdDisplayModel, InitHidesTheTextUntilTheMarqueeStops) {
  Open(2);
  ASSERT_EQ(display_.CreateWindow(1, 0, 1, 20, 1, 40), kSuccess);
  ASSERT_EQ(display_.SetMarqueeType(disp::kMarqueeInit), kSuccess);
  display_.WriteText("hidden for now", 0);
  Pass();
  EXPECT_EQ(host_.Text(2), Blanks(20));
  ASSERT_EQ(display_.SetMarqueeType(disp::kMarqueeNone), kSuccess);
  Pass();
  EXPECT_EQ(host_.Text(2), Padded("hidden for now"));
}

TEST_F(VfdDisplayModel, MarqueeSettersAndTheLimit) {
  VfdDisplayOptions o;
  o.ActiveMarqueeWindowsLimit = 1;
  Open(3, o);
  EXPECT_EQ(display_.SetMarqueeType(disp::kMarqueeLeft), kIllegal) << "not on window 0";
  EXPECT_EQ(display_.SetMarqueeFormat(disp::kMarqueePlace), kIllegal) << "not on window 0";
  ASSERT_EQ(display_.CreateWindow(0, 0, 1, 10, 1, 20), kSuccess);
  EXPECT_EQ(display_.SetMarqueeFormat(2), kIllegal);
  EXPECT_EQ(display_.SetMarqueeType(6), kIllegal);
  EXPECT_EQ(display_.SetMarqueeType(-1), kIllegal);
  EXPECT_EQ(display_.SetMarqueeUnitWait(-1), kIllegal);
  ASSERT_EQ(display_.SetMarqueeType(disp::kMarqueeLeft), kSuccess);
  EXPECT_EQ(display_.ActiveMarquees(), 1);
  ASSERT_EQ(display_.SetMarqueeType(disp::kMarqueeRight), kSuccess) << "a running one may turn";
  EXPECT_EQ(display_.ActiveMarquees(), 1);
  ASSERT_EQ(display_.CreateWindow(1, 0, 1, 10, 1, 20), kSuccess);
  EXPECT_EQ(display_.SetMarqueeType(disp::kMarqueeUp), kIllegal) << "one at a time";
  ASSERT_EQ(display_.SetCurrentWindow(1), kSuccess);
  ASSERT_EQ(display_.SetMarqueeType(disp::kMarqueeNone), kSuccess);
  EXPECT_EQ(display_.ActiveMarquees(), 0);
  ASSERT_EQ(display_.SetCurrentWindow(2), kSuccess);
  EXPECT_EQ(display_.SetMarqueeType(disp::kMarqueeLeft), kSuccess);
  ASSERT_EQ(display_.DestroyWindow(), kSuccess);
  EXPECT_EQ(display_.ActiveMarquees(), 0) << "a destroyed window's marquee ends";
}

// ---------------------------------------------------------------------------------------------
// The options in which the displays differ

TEST_F(VfdDisplayModel, ADisplayWithoutAttributeRowsGetsOnlyText) {
  VfdDisplayOptions o;
  o.SendsAttributeRows = false;
  Open(0, o);
  display_.WriteText("ab", disp::kTextBlink);
  EXPECT_TRUE(host_.Attributes(1).empty());
  EXPECT_EQ(host_.Text(1), Padded("ab"));
}

TEST_F(VfdDisplayModel, AttributesTheDisplayTakes) {
  VfdDisplayOptions o;
  o.AcceptsBlink = true;
  o.AcceptsReverse = true;
  o.AcceptsBlinkReverse = false;
  Open(0, o);
  EXPECT_EQ(display_.CheckDisplayText(2), kSuccess);
  EXPECT_EQ(display_.CheckDisplayText(3), kIllegal);
  o.AcceptsBlink = o.AcceptsReverse = false;
  Open(0, o);
  EXPECT_EQ(display_.CheckDisplayText(1), kIllegal);
  // The sequences are taken out all the same.
  display_.WriteText("a\x1B|kCb\x1B|rvCc", 0);
  EXPECT_EQ(host_.Text(1), Padded("abc"));
  EXPECT_EQ(Hex(host_.Attributes(1)), Hex(std::string(20, '\0')));
}

TEST_F(VfdDisplayModel, AMinimumMarqueeWaitPerCoveredRow) {
  VfdDisplayOptions o;
  o.MinMarqueeUnitWait = 300;
  Open(2, o);
  ASSERT_EQ(display_.CreateWindow(0, 0, 1, 10, 1, 20), kSuccess);
  ASSERT_EQ(display_.SetMarqueeUnitWait(100), kSuccess);
  EXPECT_EQ(display_.MarqueeUnitWait(), 100) << "no marquee runs yet";
  ASSERT_EQ(display_.SetMarqueeType(disp::kMarqueeLeft), kSuccess);
  EXPECT_EQ(display_.MarqueeUnitWait(), 300);
  ASSERT_EQ(display_.CreateWindow(1, 0, 1, 10, 1, 20), kSuccess);
  ASSERT_EQ(display_.SetMarqueeType(disp::kMarqueeLeft), kSuccess);
  EXPECT_EQ(display_.MarqueeUnitWait(), 600) << "two rows run";
  EXPECT_EQ(display_.MarqueeRepeatWait(), 600);
  ASSERT_EQ(display_.SetInterCharacterWait(50), kSuccess);
  EXPECT_EQ(display_.InterCharacterWait(), 600);
}

// ---------------------------------------------------------------------------------------------
// Workers

// A fast clock: a second passes in 10 ms.
class FastClock {
 public:
  explicit FastClock(double speed = 100.0) : clock_(speed, platform::clock::tick_count()) {
    platform::clock::set_clock(&clock_);
  }
  ~FastClock() { platform::clock::set_clock(nullptr); }

 private:
  platform::clock::ScaledClock clock_;
};

// Stops the workers before the clock they run on goes: declared after the clock, it ends first.
struct StopFirst {
  VfdDisplay& display;
  ~StopFirst() { display.StopWorkers(); }
};

TEST_F(VfdDisplayModel, TheRefreshThreadSleepsWhileNothingRunsAndPassesWhileAMarqueeDoes) {
  FastClock fast;
  StopFirst stop_first{display_};
  Open(2);
  ASSERT_TRUE(display_.StartWorkers());
  EXPECT_EQ(host_.refresh_thread_calls, 1);
  display_.WriteText("idle", 0);
  ASSERT_TRUE(host_.WaitFor([&] { return host_.Text(1) == Padded("idle"); }));
  const int idle = host_.passes;
  // A hundred refresh periods go by.
  std::this_thread::sleep_for(10ms);
  EXPECT_LE(host_.passes - idle, 1) << "no pass without a change";
  ASSERT_EQ(display_.CreateWindow(1, 0, 1, 10, 1, 20), kSuccess);
  display_.WriteText("abcdefghijklmnopqrst", 0);
  ASSERT_EQ(display_.SetMarqueeUnitWait(100), kSuccess);
  ASSERT_EQ(display_.SetMarqueeType(disp::kMarqueeLeft), kSuccess);
  ASSERT_TRUE(host_.WaitFor([&] { return host_.Text(2) == "abcdefghij" + Blanks(10); }));
  ASSERT_TRUE(host_.WaitFor([&] { return host_.Text(2) == "klmnopqrst" + Blanks(10); }));
  ASSERT_EQ(display_.SetMarqueeType(disp::kMarqueeNone), kSuccess);
  display_.StopWorkers();
  EXPECT_EQ(host_.refresh_thread_calls, 11);
}

// A marquee stepping every 100 ms on a refresh period of 10 ms: the refresh thread passes when
// the step is due, not every period in between.
TEST_F(VfdDisplayModel, ARunningMarqueePassesOnceAStep) {
  FastClock ten_times(10.0);
  StopFirst stop_first{display_};
  Open(2);
  ASSERT_TRUE(display_.StartWorkers());
  ASSERT_EQ(display_.CreateWindow(1, 0, 1, 10, 1, 20), kSuccess);
  display_.WriteText("abcdefghijklmnopqrst", 0);
  ASSERT_EQ(display_.SetMarqueeUnitWait(100), kSuccess);
  ASSERT_EQ(display_.SetMarqueeType(disp::kMarqueeLeft), kSuccess);
  ASSERT_TRUE(host_.WaitFor([&] { return host_.Text(2) == Blanks(9) + "a" + Blanks(10); })) << "the first step";
  const int first = host_.passes;
  ASSERT_TRUE(host_.WaitFor([&] { return host_.Text(2) == "abcdefghij" + Blanks(10); })) << "nine steps on";
  EXPECT_LE(host_.passes - first, 9 + 2) << "a pass a step, not one every refresh period";
  ASSERT_EQ(display_.SetMarqueeType(disp::kMarqueeNone), kSuccess);
}

// The ids of this process's threads now.
std::vector<std::string> ThreadIds() {
  std::vector<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ids.push_back(task.path().filename());
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The refresh thread counts the marquee waits itself (the tests above see them come down): a
// claimed display with windows runs it and the window cleanup, and nothing else; without
// windows, the cleanup alone.
TEST_F(VfdDisplayModel, TheWorkersAreTheRefreshThreadAndTheCleanup) {
  StopFirst stop_first{display_};
  // A runtime's own helper (ThreadSanitizer's) starts with the process's first other thread.
  std::thread([] {}).join();
  for (const int32_t windows : {0, 2}) {
    Open(windows);
    const std::vector<std::string> before = ThreadIds();
    ASSERT_TRUE(display_.StartWorkers()) << windows << " windows";
    const std::vector<std::string> now = ThreadIds();
    std::vector<std::string> started;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(started));
    EXPECT_EQ(started.size(), windows == 0 ? 1u : 2u) << windows << " windows";
    display_.StopWorkers();
  }
}

TEST_F(VfdDisplayModel, OfflineThenBackAfterTheQuietTimeWithARedraw) {
  FastClock fast;
  auto offline = std::move(platform::sync::Event::create("", true, false).object);
  ASSERT_TRUE(offline);
  StopFirst stop_first{display_};  // the workers wait on `offline`
  struct Case {
    const char* name;
    uint32_t quiet_ms;
    int32_t quiet_passes;
  } cases[] = {{"the serial VFD: 1500 ms", 1500, 0}, {"the remote keyboard: two passes", 0, 2}};
  for (const Case& c : cases) {
    VfdDisplayOptions o;
    o.RecoveryQuietMs = c.quiet_ms;
    o.RecoveryQuietPasses = c.quiet_passes;
    o.OfflineEvents = {offline.get()};
    host_.offline = host_.online = host_.repainted = 0;
    Open(1, o);
    ASSERT_TRUE(display_.StartWorkers()) << c.name;
    offline->set();
    ASSERT_TRUE(host_.WaitFor([&] { return host_.offline >= 2; })) << c.name;
    display_.WriteText("meanwhile", 0);
    const int sent = host_.Sent();
    offline->reset();
    ASSERT_TRUE(host_.WaitFor([&] { return host_.repainted == 1; })) << c.name;
    EXPECT_EQ(host_.online, 1) << c.name;
    EXPECT_GE(host_.Sent(), sent + 4) << c.name << ": every row again";
    EXPECT_EQ(host_.Text(1), Padded("meanwhile")) << c.name;
    display_.StopWorkers();
  }
}

}  // namespace
}  // namespace opos::common

// Text output through the Control Object, checked on the rows the simulator shows: wrapping, the
// last row's scroll, CR and LF, CursorUpdate, the escape sequences by capability, the double-byte
// rules, the inter-character wait, and the statistic each text raises.
#include "so/TqEVFDSO/tests/evfd_fixture.h"

namespace opos::tqevfdso::testing {

namespace {

std::string Pad(const std::string& s, std::size_t n = 20) { return s + std::string(n - std::min(n, s.size()), ' '); }

struct TextCase {
  const char* name;
  Values values;
  std::function<void(Evfd&)> run;
  friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
};

class TextOutput : public Evfd, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextOutput, ReachesTheDisplay) {
  Configure(GetParam().values);
  StartSim();
  Start();
  GetParam().run(*this);
}

void TwentyFiveLetters(Evfd& f) {
  EXPECT_EQ(f.ld().DisplayText(Wide("ABCDEFGHIJKLMNOPQRSTUVWXY"), 0), opos::kSuccess);
  EXPECT_TRUE(f.Shows(1, "ABCDEFGHIJKLMNOPQRST"));
  EXPECT_TRUE(f.Shows(2, Pad("UVWXY")));
  EXPECT_EQ(f.ld().CursorRow(), 1);
  EXPECT_EQ(f.ld().CursorColumn(), 5);
}

void TwentyLettersThenTheWrap(Evfd& f) {
  f.ld().DisplayText(Wide("ABCDEFGHIJKLMNOPQRST"), 0);
  EXPECT_EQ(f.ld().CursorRow(), 0);
  EXPECT_EQ(f.ld().CursorColumn(), 20);
  f.ld().DisplayText(Wide("U"), 0);
  EXPECT_TRUE(f.Shows(2, Pad("U")));
  EXPECT_EQ(f.ld().CursorRow(), 1);
  EXPECT_EQ(f.ld().CursorColumn(), 1);
}

void TheLastRowScrolls(Evfd& f) {
  f.ld().DisplayTextAt(1, 15, Wide("12345678"), 0);
  EXPECT_TRUE(f.Shows(1, Pad("               12345")));
  EXPECT_TRUE(f.Shows(2, Pad("678")));
  EXPECT_EQ(f.ld().CursorRow(), 1);
  EXPECT_EQ(f.ld().CursorColumn(), 3);
}

void CrAndLf(Evfd& f) {
  f.ld().DisplayText(Wide("ABC\r\nDE\rX"), 0);
  EXPECT_TRUE(f.Shows(1, Pad("ABC")));
  EXPECT_TRUE(f.Shows(2, Pad("XE")));
  EXPECT_EQ(f.ld().CursorColumn(), 1);
}

void CursorUpdateOff(Evfd& f) {
  f.ld().SetCursorUpdate(false);
  f.ld().DisplayTextAt(1, 3, Wide("HI"), 0);
  EXPECT_TRUE(f.Shows(2, Pad("   HI")));
  EXPECT_EQ(f.ld().CursorRow(), 0);
  EXPECT_EQ(f.ld().CursorColumn(), 0);
}

void ReverseWithoutCapReverse(Evfd& f) {
  f.ld().DisplayText(Wide("a\x1B|rvCb"), 0);
  EXPECT_TRUE(f.Shows(1, Pad("ab")));
  EXPECT_EQ(f.Attributes(1), std::string(20, '0'));
}

void ReverseAndNormalAgain(Evfd& f) {
  f.ld().DisplayText(Wide("a\x1B|rvCbc\x1B|Nd"), 0);
  EXPECT_TRUE(f.Shows(1, Pad("abcd")));
  EXPECT_EQ(f.Attributes(1), "0220" + std::string(16, '0'));
}

void EscapeDigitsBIsRemovedAndOtherEscapesStay(Evfd& f) {
  f.ld().DisplayText(Wide("A\x1B|3BB\x1BX"), 0);
  EXPECT_TRUE(f.Shows(1, Pad("AB\x1BX")));
  EXPECT_EQ(f.ld().CursorColumn(), 4);
}

void AttributeThreeWithoutBlinkReverse(Evfd& f) {
  EXPECT_EQ(f.ld().DisplayText(Wide("x"), 3), opos::kIllegal);
  EXPECT_EQ(f.ld().DisplayText(Wide("x"), 1), opos::kSuccess);
  EXPECT_EQ(f.ld().DisplayTextAt(2, 0, Wide("x"), 0), opos::kIllegal);
  EXPECT_EQ(f.ld().DisplayTextAt(0, 21, Wide("x"), 0), opos::kIllegal);
  EXPECT_EQ(f.ld().DisplayTextAt(0, 20, Wide("x"), 0), opos::kSuccess);  // starts with a wrap
  EXPECT_TRUE(f.Shows(2, Pad("x")));
}

void AKanjiLeadAtTheLastColumn(Evfd& f) {
  f.ld().DisplayTextAt(0, 19, Wide("\x88\xA0"), 0);
  EXPECT_TRUE(f.Shows(1, Pad("")));
  EXPECT_TRUE(f.Shows(2, Pad("\x88\xA0")));
}

void KanaShowsTwoBlanks(Evfd& f) {
  f.ld().DisplayText(Wide("a\x88\xA0z"), 0);
  EXPECT_TRUE(f.Shows(1, Pad("a  z")));
}

void InterCharacterWait(Evfd& f) {
  f.ld().SetInterCharacterWait(100);
  ASSERT_EQ(f.ld().ResultCode(), opos::kSuccess);
  const uint32_t start = platform::clock::tick_count();
  f.ld().DisplayText(Wide("0123456789"), 0);
  f.ld().SetCurrentWindow(0);  // waits for the last character
  EXPECT_GE(platform::clock::ticks_between(start, platform::clock::tick_count()), 900u);
  EXPECT_TRUE(f.Shows(1, Pad("0123456789")));
  const std::vector<std::string> history = f.History(1);
  EXPECT_GE(history.size(), 10u);  // one character at a time
}

void WhileAMarqueeRuns(Evfd& f) {
  ASSERT_EQ(f.ld().CreateWindow(0, 0, 1, 10, 1, 20), opos::kSuccess);
  f.ld().SetMarqueeType(3);
  ASSERT_EQ(f.ld().ResultCode(), opos::kSuccess);
  EXPECT_EQ(f.ld().DisplayText(Wide("x"), 0), opos::kIllegal);
  f.ld().SetMarqueeType(5);
  EXPECT_EQ(f.ld().DisplayText(Wide("x"), 0), opos::kSuccess);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextOutput,
    ::testing::Values(
        TextCase{"twenty_five_letters_in_2x20", {}, TwentyFiveLetters},
        TextCase{"twenty_letters_then_the_wrap", {}, TwentyLettersThenTheWrap},
        TextCase{"the_last_row_scrolls", {}, TheLastRowScrolls}, TextCase{"cr_and_lf", {}, CrAndLf},
        TextCase{"cursor_update_off_at_1_3", {}, CursorUpdateOff},
        TextCase{"reverse_without_cap_reverse_is_consumed", {{"Blink", "True"}}, ReverseWithoutCapReverse},
        TextCase{"reverse_and_normal_again", {{"Reverse", "True"}}, ReverseAndNormalAgain},
        TextCase{"escape_digits_b_removed_other_escapes_stay", {}, EscapeDigitsBIsRemovedAndOtherEscapesStay},
        TextCase{"attribute_3_without_blink_reverse", {{"Blink", "True"}}, AttributeThreeWithoutBlinkReverse},
        TextCase{"a_kanji_lead_at_the_last_column",
                 {{"CapCharacterSet", "KANJI"}, {"CharacterSet", "932"}, {"CharacterSetList", "101,932"}},
                 AKanjiLeadAtTheLastColumn},
        TextCase{"kana_shows_two_blanks",
                 {{"CapCharacterSet", "KANA"}, {"CharacterSet", "932"}, {"CharacterSetList", "101,932"}},
                 KanaShowsTwoBlanks},
        TextCase{"inter_character_wait_100", {}, InterCharacterWait},
        TextCase{"while_a_marquee_runs", {{"MaxWindows", "1"}, {"MarqueeRefreshInterval", "40"}}, WhileAMarqueeRuns}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Evfd, EachTextThatKeepsAByteCountsAsAnOnlineTransition) {
  Configure({});
  StartSim();
  Start();
  ld().DisplayText(Wide("a"), 0);
  ld().DisplayText(Wide(""), 0);
  ld().DisplayText(Wide("\x1B|12B"), 0);
  ld().DisplayTextAt(1, 0, Wide("b"), 0);
  BStr stats = u"OnlineTransitionCount";
  ASSERT_EQ(ld().RetrieveStatistics(&stats), opos::kSuccess);
  EXPECT_NE(Text(stats).find("<Value>2</Value>"), std::string::npos) << Text(stats);
}

}  // namespace

}  // namespace opos::tqevfdso::testing

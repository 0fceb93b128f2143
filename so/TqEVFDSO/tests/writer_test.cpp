// The text engine on its own: escapes stripped and parsed, broken pairs repaired, and texts of
// every byte value, escapes and lead bytes at every column over windows of 1 x 1 to 4 x 40, which
// never write outside the window's planes (the AddressSanitizer run checks every access).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "so/TqEVFDSO/evfd_display.h"

namespace opos::tqevfdso {

namespace {

using namespace std::string_literals;

TEST(TextEscapes, DigitsBGoesAndTheAttributeEscapesAreParsedByCapability) {
  std::string text = "a\x1B|3Bb\x1B|12Bc\x1B|Bd\x1B|Ne\x1BX";
  StripEscapes(text);
  EXPECT_EQ(text, "abc\x1B|Bd\x1B|Ne\x1BX");
  int32_t attribute = 0;
  EXPECT_EQ(ParseEscape("\x1B|kCx", attribute, {true, false, false}), 4u);
  EXPECT_EQ(attribute, 1);
  EXPECT_EQ(ParseEscape("\x1B|rvC", attribute, {true, false, false}), 5u);  // consumed, no reverse
  EXPECT_EQ(attribute, 1);
  EXPECT_EQ(ParseEscape("\x1B|rvC", attribute, {true, true, true}), 5u);
  EXPECT_EQ(attribute, 3);
  attribute = 1;
  EXPECT_EQ(ParseEscape("\x1B|rvC", attribute, {true, true, false}), 5u);  // 3 not allowed: reverse alone
  EXPECT_EQ(attribute, 2);
  EXPECT_EQ(ParseEscape("\x1B|N", attribute, {}), 3u);
  EXPECT_EQ(attribute, 0);
  EXPECT_EQ(ParseEscape("\x1BX", attribute, {}), 0u);
  EXPECT_EQ(ParseEscape("\x1B|k", attribute, {}), 0u);
}

TEST(TextPairs, BrokenPairsBecomeTheSetsFullWidthBlank) {
  std::string sjis =
      "\x88\x20"
      "a\x88\xA0\x88";
  RepairPairs(sjis, 932);
  EXPECT_EQ(sjis,
            "\x81\x40"
            "a\x88\xA0\x88");  // a lead at the end stays
  std::string gb = "\xB0\x41\xB0\xA1";
  RepairPairs(gb, 936);
  EXPECT_EQ(gb, "\xA1\xA1\xB0\xA1");
  std::string big5 = "\xA4\x40\xA4\x30";
  RepairPairs(big5, 950);
  EXPECT_EQ(big5, "\xA4\x40\xA1\x40");
  std::string kana = "a\x88\xA0z\x81";
  BlankDoubleByte(kana, 10, 932);
  EXPECT_EQ(kana, "a  z ");
}

void Write(DisplayWindow& w, const std::string& text, bool dbcs) {
  TextWriter writer(dbcs, 932, 0, {true, true, true});
  std::size_t next = 0;
  while (writer.Step(w, text, next)) {
  }
  ASSERT_GE(w.CursorRow, 0);
  ASSERT_LT(w.CursorRow, std::max(w.window_rows, 1));
  ASSERT_LE(w.CursorColumn, w.window_columns);
}

TEST(TextWriter, GeneratedTextsStayInsideEveryWindowSize) {
  std::mt19937 random(20261227);
  const std::string pieces[] = {"\x1B|kC", "\x1B|rvC", "\x1B|N",   "\x1B|", "\x1B",
                                "\r",      "\n",       "\x88\xA0", "\x88",  "\xFC"};
  for (int rows = 1; rows <= 4; ++rows) {
    for (int columns = 1; columns <= 40; ++columns) {
      for (bool dbcs : {false, true}) {
        DisplayWindow w;
        w.Shape(0, 0, rows, columns, rows, columns);
        // Every byte value once, then pieces of escapes and lead bytes at every column.
        std::string text;
        for (int b = 0; b < 256; ++b) text += static_cast<char>(b);
        Write(w, text, dbcs);
        for (int column = 0; column <= columns; ++column) {
          w.CursorRow = static_cast<int32_t>(random() % static_cast<unsigned>(rows));
          w.CursorColumn = column;
          std::string mixed;
          for (int k = 0; k < 12; ++k) mixed += pieces[random() % std::size(pieces)];
          Write(w, mixed, dbcs);
        }
        WindowToViewport(w, dbcs);
        Planes planes;
        planes.Create(rows, columns);
        ViewportToDevice(w, planes, dbcs);
      }
    }
  }
}

TEST(TextWriter, AKanjiLeadOnTheLastColumnMovesToTheNextRow) {
  DisplayWindow w;
  w.Shape(0, 0, 2, 4, 2, 4);
  w.CursorColumn = 3;
  Write(w, "\x88\xA0", true);
  EXPECT_EQ(std::string(w.text.begin(), w.text.end()), "    \x88\xA0  ");
  EXPECT_EQ(w.attributes[4], kLeadFlag);
  EXPECT_EQ(w.CursorRow, 1);
  EXPECT_EQ(w.CursorColumn, 2);
  // Writing over the trail blanks its lead.
  w.CursorColumn = 1;
  Write(w, "x", true);
  EXPECT_EQ(std::string(w.text.begin() + 4, w.text.end()), " x  ");
  EXPECT_EQ(w.attributes[4], 0);
}

}  // namespace

}  // namespace opos::tqevfdso

// The text rules on their own: double-byte fitting, blanking and mapping, escape sequences, and
// the bytes a row may carry.
#include "so/common/vfd_display/vfd_text.h"

#include <gtest/gtest.h>

#include <string>

#include "so/common/vfd_display/tests/vfd_test_bytes.h"

namespace opos::common {
namespace {

using namespace std::string_literals;
using testing::Hex;

constexpr VfdCharacters kKanji{932, 11};
constexpr VfdCharacters kKana{932, 10};
constexpr VfdCharacters kKorean{949, 998};
constexpr VfdCharacters kSingleByte{101, 998};

TEST(VfdText, DoubleByteModeIsShiftJisWithKanjiOrKorean) {
  EXPECT_TRUE(kKanji.DoubleByte());
  EXPECT_TRUE(kKorean.DoubleByte());
  EXPECT_FALSE(kKana.DoubleByte());
  EXPECT_FALSE(kSingleByte.DoubleByte());
  EXPECT_FALSE((VfdCharacters{949, 11}.IsLead(0x81)));
  EXPECT_TRUE((VfdCharacters{949, 11}.IsLead(0xA1)));
  EXPECT_FALSE(kSingleByte.IsLead(0x82));
}

TEST(VfdText, FitDoubleByte) {
  struct Row {
    const char* name;
    VfdCharacters characters;
    std::string text;
    int32_t start_column;
    std::string fitted;
  } rows[] = {
      {"nineteen ASCII then a Shift-JIS character starts the next row", kKanji, std::string(19, 'a') + "\x82\xA0", 0,
       std::string(19, 'a') + " \x82\xA0"},
      {"twenty ASCII then one: it starts a row anyway", kKanji, std::string(20, 'a') + "\x82\xA0", 0,
       std::string(20, 'a') + "\x82\xA0"},
      {"counted from the start column", kKanji, std::string(9, 'a') + "\x82\xA0", 10,
       std::string(9, 'a') + " \x82\xA0"},
      {"a CR starts the count again", kKanji, "abc\r"s + std::string(19, 'b') + "\x82\xA0", 5,
       "abc\r"s + std::string(19, 'b') + " \x82\xA0"},
      {"the second row's last column too", kKanji, std::string(20, 'a') + std::string(19, 'b') + "\x82\xA0", 0,
       std::string(20, 'a') + std::string(19, 'b') + " \x82\xA0"},
      {"blanks put in count for the columns after them", kKanji,
       std::string(19, 'a') + "\x82\xA0" + std::string(17, 'b') + "\x82\xA0", 0,
       std::string(19, 'a') + " \x82\xA0" + std::string(17, 'b') + " \x82\xA0"},
      {"an invalid second byte makes the full-width space", kKanji, "A\x82 B"s, 0,
       "A\x81\x40"
       "B"s},
      {"a second byte in the lead range is no lead", kKanji, "\x81\x81\x81\x40"s, 0, "\x81\x81\x81\x40"s},
      {"a lead byte at the end stays", kKanji, "AB\x82"s, 0, "AB\x82"s},
      {"Korean: an invalid second byte makes A1 A1", kKorean, "\xB0\x41X"s, 0, "\xA1\xA1X"s},
      {"Korean: a character at the row end", kKorean, std::string(19, 'k') + "\xB0\xA1", 0,
       std::string(19, 'k') + " \xB0\xA1"},
      {"Shift-JIS without Kanji is left alone", kKana, std::string(19, 'a') + "\x82 ", 0,
       std::string(19, 'a') + "\x82 "},
      {"single-byte is left alone", kSingleByte, "\x82\x20"s, 19, "\x82\x20"s},
  };
  for (const Row& r : rows)
    EXPECT_EQ(Hex(FitDoubleByte(r.text, r.characters, r.start_column, 20)), Hex(r.fitted)) << r.name;
}

TEST(VfdText, BlankDoubleByteBlanksShiftJisWithoutKanji) {
  struct Row {
    const char* name;
    VfdCharacters characters;
    std::string text, blanked;
  } rows[] = {
      {"both bytes of a character", kKana,
       "A\x82\xA0"
       "B"s,
       "A  B"},
      {"a lead byte at the end alone", kKana, "AB\x9F"s, "AB "},
      {"the second byte is not looked at again", kKana, "\x81\x81X"s, "  X"},
      {"with Kanji nothing", kKanji, "A\x82\xA0"s, "A\x82\xA0"s},
      {"Korean nothing", kKorean, "A\xB0\xA1"s, "A\xB0\xA1"s},
  };
  for (const Row& r : rows) EXPECT_EQ(Hex(BlankDoubleByte(r.text, r.characters)), Hex(r.blanked)) << r.name;
}

TEST(VfdText, MapToCodePage1252) {
  struct Row {
    const char* name;
    uint32_t from;
    std::string text, mapped;
  } rows[] = {
      {"Cyrillic has no 1252 form: a blank; the copyright sign stays", 1251, "A\xC0\xA9"s, "A \xA9"s},
      {"a Shift-JIS character becomes one blank", 932, "x\x82\xA0y"s, "x y"},
      {"from 1252 itself nothing changes", 1252, "caf\xE9"s, "caf\xE9"s},
      {"a code page that does not convert leaves the text", 12345, "\xC0"s, "\xC0"s},
  };
  for (const Row& r : rows) EXPECT_EQ(Hex(MapToCodePage1252(r.text, r.from)), Hex(r.mapped)) << r.name;
}

TEST(VfdText, EscapeSequences) {
  struct Row {
    const char* name;
    std::string text;
    VfdEscape::Kind kind;
    std::size_t length;
  } rows[] = {
      {"normal", "\x1B|Nabc", VfdEscape::kNormal, 3},
      {"blink", "\x1B|kC", VfdEscape::kBlink, 4},
      {"reverse", "\x1B|rvCx", VfdEscape::kReverse, 5},
      {"blink rate of one digit", "\x1B|1B", VfdEscape::kIgnored, 4},
      {"blink rate of two digits", "\x1B|12Bx", VfdEscape::kIgnored, 5},
      {"blink rate of three digits", "\x1B|500B", VfdEscape::kIgnored, 6},
      {"a B as the seventh byte is too far", "\x1B|5000B", VfdEscape::kNone, 0},
      {"no digit after the bar", "\x1B|xB", VfdEscape::kNone, 0},
      {"the text ends inside reverse", "\x1B|rv", VfdEscape::kNone, 0},
      {"the text ends inside a blink rate", "\x1B|50", VfdEscape::kNone, 0},
      {"the text ends after the bar", "\x1B|", VfdEscape::kNone, 0},
      {"an ESC alone", "\x1B", VfdEscape::kNone, 0},
      {"another sequence", "\x1B|2uC", VfdEscape::kNone, 0},
  };
  for (const Row& r : rows) {
    const VfdEscape e = ParseEscape(r.text);
    EXPECT_EQ(e.kind, r.kind) << r.name;
    EXPECT_EQ(e.length, r.length) << r.name;
  }
}

TEST(VfdText, DisplayableRows) {
  struct Row {
    const char* name;
    VfdCharacters characters;
    std::string row, shown;
  } rows[] = {
      {"Kanji: control bytes and FD..FF become blanks", kKanji, "A\x1B\x82\xA0\xFD\xFF"s, "A \x82\xA0  "s},
      {"Korean: bytes outside 20..7F and A1..FE become blanks", kKorean, "\x80\xA1\xFE\xFF\x7F\x1F"s,
       " \xA1\xFE \x7F "s},
      {"single-byte rows go as they are", kSingleByte, "\x1B\xFF"s, "\x1B\xFF"s},
      {"Shift-JIS without Kanji too", kKana, "\x1B\xFF"s, "\x1B\xFF"s},
  };
  for (const Row& r : rows) EXPECT_EQ(Hex(DisplayableRow(r.row, r.characters)), Hex(r.shown)) << r.name;
}

}  // namespace
}  // namespace opos::common

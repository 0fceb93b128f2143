// The bytes of a display text, as the VFD display engine sees them: which character set writes
// double-byte characters, what DisplayText does to a text before it is queued, the escape
// sequences inside a text, and the bytes a row packet may carry.
//
// Double-byte mode: Shift-JIS (932) on a display with Kanji, or Korean (949). Lead bytes are
// 0x81..0x9F and 0xE0..0xFC under 932, 0xA1..0xFE under 949; second bytes 0x40..0x7E and
// 0x80..0xFC under 932, 0xA1..0xFE under 949.
//
// A text on its way to a window:
//   1. the dispatch layer's string becomes bytes (BinaryConversion, by the caller);
//   2. BlankDoubleByte: under 932 without Kanji every double-byte character becomes two blanks;
//   3. MapToCodePage1252: with MapCharacterSet, the ANSI code page's text becomes code page 1252;
//   4. FitDoubleByte: in double-byte mode a pair with an invalid second byte becomes the
//      full-width space, and a blank goes before a character that would start in a row's last
//      column, so that no character is split at a row end;
//   5. the executor writes it (VfdDisplay::WriteText), taking escape sequences out (ParseEscape);
//   6. a row goes to the display with the bytes it cannot show as blanks (DisplayableRow).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace opos::common {

inline constexpr char kCR = 0x0D;
inline constexpr char kLF = 0x0A;
inline constexpr char kESC = 0x1B;
inline constexpr char kBlank = ' ';

// The character sets that are double-byte code pages.
inline constexpr int32_t kCharacterSetShiftJis = 932;
inline constexpr int32_t kCharacterSetKorean = 949;
// The displays' own single-byte character set, used when no other applies.
inline constexpr int32_t kCharacterSetDefault = 101;

// The character set a display writes with and the kind of characters it has (CapCharacterSet).
struct VfdCharacters {
  int32_t CharacterSet = 101;
  int32_t CapCharacterSet = 998;

  bool DoubleByte() const;
  // Under the double-byte code page of CharacterSet (932 or 949); never under another.
  bool IsLead(uint8_t byte) const;
  bool IsSecond(uint8_t byte) const;
};

// The configured character set: a CharacterSet value above 100 as it is; else the ANSI code page
// when it is 932 or 949 and allowed, else 101.
int32_t ConfiguredCharacterSet(int32_t value, uint32_t ansi_code_page, const std::vector<uint32_t>& allowed);
// CapCharacterSet from its text ("KANA" 10, "KANJI" 11, "ASCII" and "HANGUL" 998, compared on
// their first letters without regard to case); without a text, or with one that names none of
// them, 10 under the configured character set 932, else 998.
int32_t CapCharacterSetFrom(const std::string* text, int32_t configured);

bool IsLeadByte(int32_t code_page, uint8_t byte);
bool IsSecondByte(int32_t code_page, uint8_t byte);

// Under 932 without Kanji: each lead byte and the byte after it (when there is one) become blanks.
// Other character sets: the text unchanged.
std::string BlankDoubleByte(std::string_view text, const VfdCharacters& characters);
// The text from `from_code_page` to code page 1252, a character that 1252 lacks as a blank; the
// text unchanged when it does not convert.
std::string MapToCodePage1252(std::string_view text, uint32_t from_code_page);
// In double-byte mode: a lead byte followed by a byte that is no second byte becomes, with it, the
// full-width space (0x81 0x40 under 932, 0xA1 0xA1 under 949); one blank goes before each lead
// byte that would land in the last of `columns` columns, counting from `start_column` (0 after a
// CR or LF). Other modes: the text unchanged.
std::string FitDoubleByte(std::string_view text, const VfdCharacters& characters, int32_t start_column,
                          int32_t columns);

// An escape sequence at the start of `rest` (which begins with ESC). Recognised: ESC "|N" (normal),
// ESC "|kC" (blink), ESC "|rvC" (reverse), and ESC "|" + digit with a "B" as the 4th, 5th or 6th
// byte (a blink rate, removed without effect). A sequence that the text ends inside is none.
struct VfdEscape {
  enum Kind { kNone, kNormal, kBlink, kReverse, kIgnored };
  Kind kind = kNone;
  std::size_t length = 0;  // bytes taken; 0 for none
};
VfdEscape ParseEscape(std::string_view rest);

// A row as its packet carries it: in double-byte mode the bytes the display cannot show become
// blanks (932: below 0x20 and 0xFD..0xFF; 949: outside 0x20..0x7F and 0xA1..0xFE).
std::string DisplayableRow(std::string_view row, const VfdCharacters& characters);

}  // namespace opos::common

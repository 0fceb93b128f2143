// The state of one conversion of print data into the printer's line packets: where the data is
// read, the line being built with its column, what ended it, and the attributes, scales,
// alignment and font that escape sequences set. It lives on the converting caller's stack; the
// line and overstrike buffers belong to the caller, so that a nested conversion (a logo) writes
// into the same line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "opos/pos_printer.h"

namespace opos::tqprtso {

// The printer's station command bytes.
inline constexpr uint8_t kStationJournal = 0x82;
inline constexpr uint8_t kStationReceipt = 0x81;
inline constexpr uint8_t kStationSlip = 0x84;
inline constexpr uint8_t kStationJournalReceipt = 0x83;
inline constexpr uint8_t kStationJournalSlip = 0x86;
// A station's line feed is its station byte with this bit.
inline constexpr uint8_t kFeedBit = 0x20;

// A text packet never carries more than this many data bytes (its 256 bytes hold the four header
// bytes, the data and the check byte).
inline constexpr std::size_t kMaxPacketData = 251;
inline constexpr std::size_t kPacketSize = 256;

// Work flags of a text packet (byte 1 while the job is built).
inline constexpr uint8_t kFlagLineCount = 0x07;
inline constexpr uint8_t kFlagEndsCr = 0x10;
inline constexpr uint8_t kFlagEndsLf = 0x20;
inline constexpr uint8_t kFlagDoubleHigh = 0x40;
inline constexpr uint8_t kFlagJoined = 0x80;

// Thermal attribute bytes: each toggles a printer state.
inline constexpr uint8_t kToggleFont = 0x1E;
inline constexpr uint8_t kToggleDoubleHigh = 0x1B;
inline constexpr uint8_t kToggleDoubleWide = 0x0F;
inline constexpr uint8_t kToggleDbcs = 0x0E;
inline constexpr uint8_t kToggleThai = 0x07;

// Cell attribute bits.
inline constexpr uint8_t kCellDbcs = 0x01;
inline constexpr uint8_t kCellBold = 0x02;
inline constexpr uint8_t kCellDoubleWide = 0x04;
inline constexpr uint8_t kCellDoubleHigh = 0x08;

// One escape sequence of print data.
struct EscapeSequence {
  int32_t Number = -1;  // -1: none
  char Letters[16] = {};
  char Command = 0;  // 0: the data ended first
};
inline bool HasLetter(const EscapeSequence& e, char letter) { return e.Letters[0] == letter && e.Letters[1] == 0; }
inline bool NoLetters(const EscapeSequence& e) { return e.Letters[0] == 0; }

inline constexpr char kEscape = 0x1B;
// The commands of the converters besides text and feeds.
inline constexpr uint8_t kCmdCut = 0xB0;
inline constexpr uint8_t kCmdStamp = 0xA8;
inline constexpr uint8_t kCmdStoredImage = 0xC1;

// Where the last look for a sequence's command letter ended: the first upper-case letter (or the
// terminating NUL) at or after `From` is `Letter`. A walk over one text keeps one of these, so
// that a run of sequences without their letter is looked through once, not once per sequence.
struct EscapeScan {
  const char* From = nullptr;
  const char* Letter = nullptr;
};
// Parses the sequence at `input` (ESC, "|", an optional number, optional lower-case letters, one
// upper-case letter) and moves `input` behind it; it never reads past the terminating NUL.
// `scan`, when given, belongs to the text `input` points into.
EscapeSequence ParseEscape(const char*& input, EscapeScan* scan = nullptr);
// 0 when the sequence at `input` is one the converters perform, 106 otherwise.
int32_t CheckEscape(const char* input, EscapeScan* scan = nullptr);

struct CPrintContext {
  int32_t Station = 0;      // the OPOS station of the call (1, 2, 4, or a two-station code)
  int32_t PassStation = 0;  // the station of a two-station pass (1, 2, 4); 0 otherwise
  uint8_t StationByte = 0;
  const char* Input = nullptr;  // the next byte of the NUL-terminated data

  std::vector<uint8_t>* Line = nullptr;        // the line buffer
  std::vector<uint8_t>* Overstrike = nullptr;  // the dot-impact bold overstrike line

  int32_t Column = 0;  // in half-width cells
  bool CrPending = false, LfSeen = false, LineStarted = false, DoubleHighLine = false;
  int32_t LineChars = 0;
  int32_t DefaultFont = 0;
  bool Bold = false, Italic = false, AltColor = false, Reverse = false;
  // The current font: the station's own member when fonts persist from call to call, else
  // OwnFont.
  int32_t* FontRef = nullptr;
  int32_t OwnFont = 0;
  int32_t Underline = 0, Shading = 0;
  int32_t WidthScale = 1, HeightScale = 1;
  int32_t Alignment = ptr::kAlignLeft;
  bool DbcsShift = false, ThaiShift = false;
  uint8_t CellAttr = 0;
  bool OverstrikeUsed = false;
  bool BoldCapable = false;
  // Rotated printing: the grid line being filled, the grid's lines and its widest line.
  int32_t Lines = 0, MaxLines = 0, MaxColumn = 0;
  // The dot-impact glyph sets: the set that closes the line (0: 0x0B, 1: 0x0F, 2: 0x0E), the set
  // of the last glyph, the sets the main and overstrike lines are in, the width they are in.
  int32_t EndSelector = 0;
  uint8_t Selector = 0, CurrentSelector = 0, OverstrikeSelector = 0;
  bool OverstrikeBoldState = false;
  int32_t SelectorWidth = 1;
  // The next byte is the second half of a double-byte character the printer has no glyph for:
  // it prints as a space.
  bool TrailAsSpace = false;
  // Whether the printer is in the other font at this point of the line: the line's end turns it
  // back, so that every line ends in the station's default state.
  bool FontToggled = false;

  std::size_t OutCount() const { return Line->size(); }
  int32_t Font() const { return FontRef ? *FontRef : OwnFont; }
  void Append(uint8_t b) { Line->push_back(b); }
  // Back to an empty line; attributes, scales, alignment and font stay.
  void ResetLine() {
    Line->clear();
    if (Overstrike) Overstrike->clear();
    Column = 0;
    CrPending = LfSeen = LineStarted = DoubleHighLine = false;
    DbcsShift = ThaiShift = false;
    EndSelector = 0;
    OverstrikeUsed = false;
    FontToggled = false;
  }
};

// The attributes that are recorded and print no differently (iC, rC, rvC, #sC, #uC): true when
// `e` was one of them.
inline bool RecordAttribute(CPrintContext& c, const EscapeSequence& e) {
  if (HasLetter(e, 'i'))
    c.Italic = true;
  else if (HasLetter(e, 'r'))
    c.AltColor = true;
  else if (e.Letters[0] == 'r' && e.Letters[1] == 'v' && e.Letters[2] == 0)
    c.Reverse = true;
  else if (HasLetter(e, 's'))
    c.Shading = e.Number;
  else if (HasLetter(e, 'u'))
    c.Underline = e.Number;
  else
    return false;
  return true;
}

// The context of a logo printed inside `c`: the same station, line buffers, width, fonts and
// bold capability, its own attributes, reading `text`.
inline CPrintContext NestedContext(const CPrintContext& c, const char* text) {
  CPrintContext nested;
  nested.Station = c.Station;
  nested.PassStation = c.PassStation;
  nested.StationByte = c.StationByte;
  nested.Line = c.Line;
  nested.Overstrike = c.Overstrike;
  nested.LineChars = c.LineChars;
  nested.DefaultFont = c.DefaultFont;
  nested.FontRef = c.FontRef;
  nested.OwnFont = c.Font();
  nested.BoldCapable = c.BoldCapable;
  nested.Input = text;
  return nested;
}

}  // namespace opos::tqprtso

// Sideways printing: the text a station collected while it was turned left or right by 90
// degrees is laid out in a grid of SidewaysMaxLines lines of SidewaysMaxChars cells, and the grid
// is sent column pair by column pair: each packet carries one glyph position of every grid line,
// top line first, between the printer's rotated-mode toggles (0x1D), with the attribute toggles
// of each cell. The printer turns the characters itself, so left and right give the same packets.
#include <algorithm>
#include <new>

#include "opos/pos_printer.h"
#include "so/TqPrtSO/charset/print_charset.h"
#include "so/TqPrtSO/print/print_context.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso {

namespace {

constexpr uint8_t kToggleRotated = 0x1D;

using Packet = std::vector<uint8_t>;

// Whether `p` holds anything that prints: more than line ends and escape sequences.
bool HoldsText(const char* p) {
  while (*p) {
    if (*p == kEscape && p[1] == '|' && CheckEscape(p) == kSuccess) {
      (void)ParseEscape(p);
    } else if (*p == '\r' || *p == '\n') {
      ++p;
    } else {
      return true;
    }
  }
  return false;
}

}  // namespace

struct RotatedGrid {
  int32_t Width = 0;
  std::vector<uint8_t> Chars, Attrs;
  std::size_t At(int32_t line, int32_t column) const {
    return static_cast<std::size_t>(line) * static_cast<std::size_t>(Width) + static_cast<std::size_t>(column);
  }
};

int32_t CPOSPrinter::ConvertRotated(int32_t station, const std::string& text) {
  CPrintContext c;
  c.Station = station;
  c.StationByte = StationByteOf(station);
  c.Input = text.c_str();
  FillStationContext(c, station);
  const StationSettings& s = station == ptr::kReceipt ? receipt_ : slip_;
  if (station == ptr::kJournal) {
    c.LineChars = 0;
    c.MaxLines = 0;
  } else {
    c.LineChars = std::max(s.SidewaysMaxChars, 0);
    c.MaxLines = std::max(s.SidewaysMaxLines, 0);
  }
  // A station without room sideways would drop every character.
  if ((c.LineChars == 0 || c.MaxLines == 0) && HoldsText(c.Input)) return kFailure;
  RotatedGrid grid;
  grid.Width = c.LineChars;
  try {
    const std::size_t cells = static_cast<std::size_t>(c.LineChars) * static_cast<std::size_t>(c.MaxLines);
    grid.Chars.assign(cells, ' ');
    grid.Attrs.assign(cells, 0);
  } catch (const std::bad_alloc&) {
    return kFailure;
  }
  const int32_t font = settings_.FontTypeSequence ? c.Font() : c.DefaultFont;
  c.CellAttr = font > 0 ? kCellBold : 0;
  FillRotatedGrid(c, grid);
  // Text that found no room in the grid would be lost without a word: the conversion fails.
  if (HoldsText(c.Input)) return kFailure;
  for (int32_t x = 0; x < grid.Width && c.MaxLines > 0; ++x)
    grid.Attrs[grid.At(0, x)] &= static_cast<uint8_t>(~kCellDoubleHigh);
  const int32_t rc = EmitRotatedColumns(c, grid);
  if (rc != kSuccess) {
    print_state_.build_list.clear();
    return rc;
  }
  return MergeRotatedPackets(c.StationByte);
}

void CPOSPrinter::EndRotatedLine(CPrintContext& c) {
  c.MaxColumn = std::max(c.MaxColumn, c.Column);
  c.Column = 0;
  c.CrPending = false;
  ++c.Lines;
}

void CPOSPrinter::FillRotatedGrid(CPrintContext& c, RotatedGrid& grid) {
  const bool wrap = settings_.WrapRound;
  EscapeScan scan;  // of this text: a logo is filled by a call of its own
  while (c.Lines < c.MaxLines) {
    const char ch = *c.Input;
    if (ch == 0) {
      if (c.Column > 0 || c.CrPending)
        EndRotatedLine(c);
      else
        c.MaxColumn = std::max(c.MaxColumn, c.Column);
      return;
    }
    if (ch == kEscape && c.Input[1] == '|' && CheckEscape(c.Input, &scan) == kSuccess) {
      if (c.CrPending) EndRotatedLine(c);
      const EscapeSequence e = ParseEscape(c.Input, &scan);
      DispatchEscapeRotated(c, grid, e);
    } else if (ch == '\r') {
      ++c.Input;
      if (c.CrPending) EndRotatedLine(c);
      c.CrPending = true;
      c.MaxColumn = std::max(c.MaxColumn, c.Column);
    } else if (ch == '\n') {
      ++c.Input;
      EndRotatedLine(c);
    } else if (c.CrPending || (wrap && c.Column >= c.LineChars)) {
      EndRotatedLine(c);  // the byte goes on the next line
    } else if (c.Column >= c.LineChars) {
      ++c.Input;  // beyond the line: dropped
    } else if (character_set_ == 932) {
      PlaceCell932(c, grid);
    } else if (character_set_ == 936 || character_set_ == 949) {
      PlaceCellDbcs(c, grid);
    } else {
      PlaceCellSingle(c, grid);
    }
  }
}

void CPOSPrinter::BlankRotatedCells(CPrintContext& c, RotatedGrid& grid, int32_t count) {
  const uint8_t blank = c.CellAttr & kCellBold;
  for (int32_t i = 0; i < count && c.Column < c.LineChars; ++i, ++c.Column) {
    grid.Chars[grid.At(c.Lines, c.Column)] = ' ';
    grid.Attrs[grid.At(c.Lines, c.Column)] = blank;
  }
}

void CPOSPrinter::PlaceCellSingle(CPrintContext& c, RotatedGrid& grid) {
  const uint8_t a = (c.Column & 1) ? grid.Attrs[grid.At(c.Lines, c.Column - 1)] : c.CellAttr;
  const bool wide = a & kCellDoubleWide;
  if (c.Column + (wide ? 2 : 1) > c.LineChars) {
    BlankRotatedCells(c, grid, c.LineChars - c.Column);
    c.Column = c.LineChars;
    return;
  }
  grid.Chars[grid.At(c.Lines, c.Column)] = static_cast<uint8_t>(*c.Input++);
  grid.Attrs[grid.At(c.Lines, c.Column)] = a;
  ++c.Column;
  // Two double-width characters take the room of two glyph positions.
  if (wide && (c.Column & 1) == 0) BlankRotatedCells(c, grid, 2);
}

void CPOSPrinter::PlaceCellPair(CPrintContext& c, RotatedGrid& grid, bool jis) {
  if (c.Column & 1) BlankRotatedCells(c, grid, 1);
  if (c.Column + 2 * c.WidthScale > c.LineChars) {
    BlankRotatedCells(c, grid, c.LineChars - c.Column);
    c.Column = c.LineChars;
    return;
  }
  const uint8_t lead = static_cast<uint8_t>(*c.Input++);
  const uint8_t trail = static_cast<uint8_t>(*c.Input);
  if (trail == 0) return;
  uint8_t first = lead, second = trail;
  if (jis) {
    int32_t code = lead * 256 + trail;
    if (const int32_t mapped = MapCharCode(code); mapped != -1) code = mapped;
    const JisPair p = SjisToJis(code, trail);
    if (p.TrailTaken) ++c.Input;
    first = p.Row;
    second = p.Cell;
  } else {
    ++c.Input;
  }
  grid.Chars[grid.At(c.Lines, c.Column)] = first;
  grid.Chars[grid.At(c.Lines, c.Column + 1)] = second;
  grid.Attrs[grid.At(c.Lines, c.Column)] = grid.Attrs[grid.At(c.Lines, c.Column + 1)] = c.CellAttr;
  c.Column += 2;
  if (c.WidthScale >= 2) BlankRotatedCells(c, grid, 2);
}

void CPOSPrinter::PlaceCellDbcs(CPrintContext& c, RotatedGrid& grid) {
  if (static_cast<uint8_t>(*c.Input) < 0xA1) {
    c.CellAttr &= static_cast<uint8_t>(~kCellDbcs);
    PlaceCellSingle(c, grid);
    return;
  }
  PlaceCellPair(c, grid, false);
}

void CPOSPrinter::PlaceCell932(CPrintContext& c, RotatedGrid& grid) {
  if (settings_.CapCharacterSet == ptr::kCcsKanji && IsSjisLead(static_cast<uint8_t>(*c.Input))) {
    c.CellAttr |= kCellDbcs;
    PlaceCellPair(c, grid, true);
    return;
  }
  c.CellAttr &= static_cast<uint8_t>(~kCellDbcs);
  PlaceCellSingle(c, grid);
}

void CPOSPrinter::SetScaleRotated(CPrintContext& c, int32_t width, int32_t height) {
  const int32_t w = width < 2 ? 1 : 2;
  if (w != c.WidthScale) {
    c.WidthScale = w;
    c.CellAttr = static_cast<uint8_t>(w == 2 ? (c.CellAttr | kCellDoubleWide) : (c.CellAttr & ~kCellDoubleWide));
  }
  const int32_t h = height < 2 ? 1 : 2;
  if (h != c.HeightScale) {
    c.HeightScale = h;
    c.CellAttr = static_cast<uint8_t>(h == 2 ? (c.CellAttr | kCellDoubleHigh) : (c.CellAttr & ~kCellDoubleHigh));
  }
}

void CPOSPrinter::DispatchEscapeRotated(CPrintContext& c, RotatedGrid& grid, const EscapeSequence& e) {
  const int32_t n = e.Number;
  switch (e.Command) {
    case 'A':
      c.Alignment = HasLetter(e, 'c') ? ptr::kAlignCenter : ptr::kAlignRight;
      return;
    case 'C':
      if (NoLetters(e)) {
        if (n == 1) SetScaleRotated(c, 1, 1);
        if (n == 2) SetScaleRotated(c, 2, 1);
        if (n == 3) SetScaleRotated(c, 1, 2);
        if (n == 4) SetScaleRotated(c, 2, 2);
      } else if (HasLetter(e, 'b')) {
        if (c.BoldCapable) {
          c.CellAttr |= kCellBold;
          c.Bold = true;
        }
      } else if (HasLetter(e, 'h')) {
        SetScaleRotated(c, n, c.HeightScale);
      } else if (HasLetter(e, 'v')) {
        SetScaleRotated(c, c.WidthScale, n);
      } else {
        (void)RecordAttribute(c, e);
      }
      return;
    case 'F': {
      if (!HasLetter(e, 'l') && !HasLetter(e, 'u')) return;
      if (c.Column > 0 || c.CrPending) EndRotatedLine(c);
      const int32_t lines = HasLetter(e, 'u') ? FeedLinesFromUnits(c, n) : std::clamp(n, 1, 255);
      c.Lines = std::min(c.Lines + lines, c.MaxLines);
      return;
    }
    case 'L': {
      if (!HasLetter(e, 't') && !HasLetter(e, 'b')) return;
      const std::string& logo = HasLetter(e, 't') ? print_state_.top_logo : print_state_.bottom_logo;
      if (logo.empty()) return;
      if (c.Column > 0 || c.CrPending) EndRotatedLine(c);
      // The logo holds no logo of its own (SetLogo refuses it): one level deep.
      const char* rest = c.Input;
      c.Input = logo.c_str();
      FillRotatedGrid(c, grid);
      c.Input = rest;
      return;
    }
    case 'N':
      if (c.Bold && c.Font() == 0) c.CellAttr &= static_cast<uint8_t>(~kCellBold);
      c.Alignment = ptr::kAlignLeft;
      c.Bold = c.Italic = c.AltColor = c.Reverse = false;
      c.Shading = c.Underline = 0;
      SetScaleRotated(c, 1, 1);
      return;
    case 'T': {
      if (!HasLetter(e, 'f') || n < 0 || n > settings_.TypefaceCount) return;
      const int32_t f = n == 0 ? c.DefaultFont : n - 1;
      if (c.FontRef)
        *c.FontRef = f;
      else
        c.OwnFont = f;
      c.CellAttr = static_cast<uint8_t>(f == 1 || c.Bold ? (c.CellAttr | kCellBold) : (c.CellAttr & ~kCellBold));
      return;
    }
    default:
      return;  // B, P, rF and sL print nothing sideways
  }
}

void CPOSPrinter::EmitCellToggles(std::vector<uint8_t>& data, uint8_t from, uint8_t to) const {
  const uint8_t changed = from ^ to;
  if (changed & kCellBold) data.push_back(kToggleFont);
  if (changed & kCellDoubleWide) data.push_back(kToggleDoubleWide);
  if (changed & kCellDoubleHigh) data.push_back(kToggleDoubleHigh);
  if (changed & kCellDbcs) data.push_back(character_set_ == 874 ? kToggleThai : kToggleDbcs);
}

void CPOSPrinter::CloseCellToggles(std::vector<uint8_t>& data, uint8_t last, uint8_t start) const {
  const uint8_t changed = last ^ start;
  if (changed & kCellDbcs) data.push_back(character_set_ == 874 ? kToggleThai : kToggleDbcs);
  if (changed & kCellDoubleHigh) data.push_back(kToggleDoubleHigh);
  if (changed & kCellDoubleWide) data.push_back(kToggleDoubleWide);
  // Back to the station's default font, whatever it is.
  if (changed & kCellBold) data.push_back(kToggleFont);
}

int32_t CPOSPrinter::EmitRotatedColumns(CPrintContext& c, const RotatedGrid& grid) {
  const int32_t columns = std::min((c.MaxColumn + 1) / 2 * 2, c.LineChars);
  const int32_t lines = std::min(c.Lines, c.MaxLines);
  const uint8_t start = c.DefaultFont > 0 ? kCellBold : 0;
  try {
    for (int32_t x = 0; x < columns; x += 2) {
      std::vector<uint8_t> data{kToggleRotated};
      uint8_t flags = 1;
      uint8_t previous = start;
      for (int32_t line = 0; line < lines; ++line) {
        const uint8_t a = grid.Attrs[grid.At(line, x)];
        EmitCellToggles(data, previous, a);
        data.push_back(grid.Chars[grid.At(line, x)]);
        data.push_back(x + 1 < grid.Width ? grid.Chars[grid.At(line, x + 1)] : ' ');
        if (a & kCellDoubleWide) flags |= kFlagJoined;
        previous = a;
      }
      CloseCellToggles(data, previous, start);
      data.push_back(kToggleRotated);
      data.push_back('\r');
      flags |= kFlagEndsCr;
      // A column of more lines or toggles than a packet carries cannot be printed.
      if (data.size() > kMaxPacketData) return kFailure;
      Packet p;
      p.reserve(data.size() + 5);
      p.push_back(static_cast<uint8_t>(data.size() + 4));
      p.push_back(flags);
      p.push_back(c.StationByte);
      p.push_back(static_cast<uint8_t>(data.size()));
      p.insert(p.end(), data.begin(), data.end());
      p.push_back(0);
      print_state_.build_list.push_back(std::move(p));
    }
  } catch (const std::bad_alloc&) {
    return kFailure;
  }
  return kSuccess;
}

int32_t CPOSPrinter::MergeRotatedPackets(uint8_t s) {
  const auto is_column = [&](const Packet& p) { return p.size() >= 5 && p[0] != 0 && p[2] == s; };
  for (std::size_t i = 0; i < print_state_.build_list.size(); ++i) {
    Packet& p = print_state_.build_list[i];
    if (!is_column(p) || !(p[1] & kFlagJoined)) continue;
    const std::size_t length = p[3];
    if (i + 1 < print_state_.build_list.size() && is_column(print_state_.build_list[i + 1]) &&
        !(print_state_.build_list[i + 1][1] & kFlagJoined) &&
        length + print_state_.build_list[i + 1][3] <= kMaxPacketData) {
      // A double-width column prints together with the column that its width reaches into.
      const Packet next = std::move(print_state_.build_list[i + 1]);
      print_state_.build_list.erase(print_state_.build_list.begin() + static_cast<std::ptrdiff_t>(i + 1));
      const uint8_t count = static_cast<uint8_t>(std::min((p[1] & kFlagLineCount) + 1, 7));
      p[1] = static_cast<uint8_t>(((p[1] & ~(kFlagEndsCr | kFlagEndsLf | kFlagLineCount)) | (next[1] & 0xF8)) | count);
      p.pop_back();
      p.insert(p.end(), next.begin() + 4, next.begin() + 4 + next[3]);
      p.push_back(0);
    } else {
      if (length + 1 > kMaxPacketData) {
        print_state_.build_list.clear();
        return kFailure;
      }
      p[1] = static_cast<uint8_t>((p[1] & ~kFlagLineCount) | std::min((p[1] & kFlagLineCount) + 1, 7));
      p.insert(p.end() - 1, '\r');
    }
    p[3] = static_cast<uint8_t>(p.size() - 5);
    p[0] = static_cast<uint8_t>(p.size() - 1);
  }
  return kSuccess;
}

}  // namespace opos::tqprtso

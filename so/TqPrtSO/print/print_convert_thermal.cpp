// The thermal printer's converter: print data into one text packet per printed line, with the
// attribute bytes that toggle the printer's font, double height and double width kept balanced
// so that every line starts and ends in the station's default state, and command packets for
// feeds, cuts, stamps and stored images.
#include <algorithm>

#include "opos/pos_printer.h"
#include "so/TqPrtSO/print/print_context.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso {

void CPOSPrinter::EmitLineStart(CPrintContext& c) {
  if (c.Font() != c.DefaultFont || c.Bold) {
    c.Append(kToggleFont);
    c.FontToggled = !c.FontToggled;
  }
  if (c.HeightScale >= 2) {
    c.Append(kToggleDoubleHigh);
    c.DoubleHighLine = true;
  }
  if (c.WidthScale >= 2) c.Append(kToggleDoubleWide);
}

void CPOSPrinter::EmitLineEnd(CPrintContext& c) {
  if (c.ThaiShift) c.Append(kToggleThai);
  if (c.DbcsShift) c.Append(kToggleDbcs);
  if (c.WidthScale >= 2) c.Append(kToggleDoubleWide);
  if (c.HeightScale >= 2) c.Append(kToggleDoubleHigh);
  // Whatever toggled the font on this line, the line ends in the station's default font.
  if (c.FontToggled) {
    c.Append(kToggleFont);
    c.FontToggled = false;
  }
}

void CPOSPrinter::SetScaleThermal(CPrintContext& c, int32_t width, int32_t height) {
  const int32_t w = width < 2 ? 1 : 2;
  if (w != c.WidthScale) {
    c.WidthScale = w;
    if (c.LineStarted) c.Append(kToggleDoubleWide);
  }
  const int32_t h = height < 2 ? 1 : 2;
  if (h != c.HeightScale) {
    c.HeightScale = h;
    if (height >= 2) c.DoubleHighLine = true;
    if (c.LineStarted) c.Append(kToggleDoubleHigh);
  }
}

bool CPOSPrinter::PutCharSingle(CPrintContext& c) {
  if (c.Column + c.WidthScale > c.LineChars) {
    c.Column = c.LineChars;  // full: the converter wraps or drops
    return false;
  }
  c.Append(static_cast<uint8_t>(*c.Input++));
  c.Column += c.WidthScale;
  return true;
}

int32_t CPOSPrinter::FlushLineThermal(CPrintContext& c) {
  if (!c.CrPending && !c.LfSeen && !c.LineStarted) {
    c.ResetLine();
    return kSuccess;
  }
  if (!c.CrPending && !c.LfSeen) {
    EmitLineEnd(c);
    c.Append('\r');
    c.CrPending = true;
  }
  if (c.OutCount() > kMaxPacketData) return kIllegal;
  int32_t padding = 0;
  if (c.LineStarted) {
    if (c.Alignment == ptr::kAlignCenter) padding = (c.LineChars - c.Column) / 2;
    if (c.Alignment == ptr::kAlignRight) padding = c.LineChars - c.Column;
  }
  // The padding gives way to the text: a packet never carries more than its data bytes.
  padding = std::clamp<int32_t>(padding, 0, static_cast<int32_t>(kMaxPacketData - c.OutCount()));
  uint8_t flags = c.CrPending ? (kFlagEndsCr | 1) : 1;
  if (c.LfSeen) flags |= kFlagEndsLf;
  if (c.LineStarted && c.DoubleHighLine) flags |= kFlagDoubleHigh;
  const std::size_t length = static_cast<std::size_t>(padding) + c.OutCount();
  std::vector<uint8_t> packet;
  packet.reserve(kPacketSize);
  packet.push_back(static_cast<uint8_t>(length + 4));
  packet.push_back(flags);
  packet.push_back(c.StationByte);
  packet.push_back(static_cast<uint8_t>(length));
  packet.insert(packet.end(), static_cast<std::size_t>(padding), ' ');
  packet.insert(packet.end(), c.Line->begin(), c.Line->end());
  packet.push_back(0);
  print_state_.build_list.push_back(std::move(packet));
  c.ResetLine();
  return kSuccess;
}

int32_t CPOSPrinter::DispatchEscapeThermal(CPrintContext& c, const EscapeSequence& e) {
  const auto flush = [&]() -> int32_t { return c.OutCount() != 0 ? FlushLineThermal(c) : kSuccess; };
  const bool receipt = c.StationByte == kStationReceipt;
  const int32_t n = e.Number;
  switch (e.Command) {
    case 'A':
      c.Alignment = HasLetter(e, 'c') ? ptr::kAlignCenter : ptr::kAlignRight;
      return kSuccess;
    case 'B': {
      const int32_t slot = MapBitmapNumber(n, 1);
      const StationCapabilities& caps = settings_.Caps(c.StationByte == kStationJournal ? Station::Journal
                                                       : c.StationByte == kStationSlip  ? Station::Slip
                                                                                        : Station::Receipt);
      if (!caps.Bitmap || slot == kIllegal || slot < 0 || slot >= 6) return kSuccess;
      if (const int32_t rc = flush(); rc != kSuccess) return rc;
      return AppendCommandPackets(kCmdStoredImage, static_cast<uint8_t>(slot), true, 1);
    }
    case 'C':
      if (NoLetters(e)) {
        if (n == 1) SetScaleThermal(c, 1, 1);
        if (n == 2) SetScaleThermal(c, 2, 1);
        if (n == 3 && receipt) SetScaleThermal(c, 1, 2);
        if (n == 4 && receipt) SetScaleThermal(c, 2, 2);
      } else if (HasLetter(e, 'b')) {
        // Bold is the other font: a station without it stays as it is, so that no unmatched
        // toggle switches the font at the line's end.
        if (!c.BoldCapable) return kSuccess;
        if (!c.Bold && c.Font() == 0 && c.LineStarted) {
          c.Append(kToggleFont);
          c.FontToggled = !c.FontToggled;
        }
        c.Bold = true;
      } else if (HasLetter(e, 'h')) {
        SetScaleThermal(c, n, c.HeightScale);
      } else if (HasLetter(e, 'v')) {
        if (receipt) SetScaleThermal(c, c.WidthScale, n);
      } else {
        (void)RecordAttribute(c, e);
      }
      return kSuccess;
    case 'F': {
      if (HasLetter(e, 'r')) return kSuccess;
      const int32_t lines = HasLetter(e, 'u') ? FeedLinesFromUnits(c, n) : std::clamp(n, 1, 255);
      if (const int32_t rc = flush(); rc != kSuccess) return rc;
      return AppendCommandPackets(static_cast<uint8_t>(c.StationByte | kFeedBit), static_cast<uint8_t>(lines), true, 1);
    }
    case 'L': {
      if (HasLetter(e, 's')) {
        if (!receipt) return kSuccess;
        if (const int32_t rc = flush(); rc != kSuccess) return rc;
        return AppendCommandPackets(kCmdStoredImage, static_cast<uint8_t>(MapBitmapNumber(settings_.DefaultStamp, 1)),
                                    true, 1);
      }
      const std::string& logo = HasLetter(e, 't') ? print_state_.top_logo : print_state_.bottom_logo;
      if (logo.empty()) return kSuccess;
      if (const int32_t rc = flush(); rc != kSuccess) return rc;
      CPrintContext nested = NestedContext(c, logo.c_str());
      const int32_t rc = ConvertTextThermal(nested);
      if (!c.FontRef) c.OwnFont = nested.OwnFont;
      return rc;
    }
    case 'N':
      c.Alignment = ptr::kAlignLeft;
      c.Reverse = false;
      if (c.Bold && c.Font() == 0 && c.LineStarted) {
        c.Append(kToggleFont);
        c.FontToggled = !c.FontToggled;
      }
      c.Bold = c.Italic = c.AltColor = false;
      c.Shading = c.Underline = 0;
      SetScaleThermal(c, 1, 1);
      return kSuccess;
    case 'P': {
      if (!receipt) return kSuccess;
      if (const int32_t rc = flush(); rc != kSuccess) return rc;
      if (NoLetters(e)) return AppendCommandPackets(kCmdCut, 0, false, 1);
      if (HasLetter(e, 'f')) {
        const int32_t lines = std::clamp(receipt_.LinesToPaperCut, 0, 255);
        if (const int32_t rc = AppendCommandPackets(cmd::kFeedReceipt, static_cast<uint8_t>(lines), true, 1);
            rc != kSuccess)
          return rc;
        return AppendCommandPackets(kCmdCut, 0, false, 1);
      }
      return AppendCommandPackets(kCmdStamp, static_cast<uint8_t>(MapBitmapNumber(settings_.DefaultStamp, 1)), true, 1);
    }
    case 'T': {
      if (n < 0 || n > settings_.TypefaceCount) return kSuccess;
      const int32_t f = n == 0 ? c.DefaultFont : n - 1;
      if (f != c.Font() && !c.Bold && c.LineStarted) {
        c.Append(kToggleFont);
        c.FontToggled = !c.FontToggled;
      }
      if (c.FontRef)
        *c.FontRef = f;
      else
        c.OwnFont = f;
      return kSuccess;
    }
    default:
      return kSuccess;
  }
}

int32_t CPOSPrinter::ConvertTextThermal(CPrintContext& c) {
  const bool wrap = settings_.WrapRound;
  EscapeScan scan;
  for (;;) {
    const char ch = *c.Input;
    if (ch == 0) return c.OutCount() != 0 ? FlushLineThermal(c) : kSuccess;
    if (ch == kEscape && c.Input[1] == '|' && CheckEscape(c.Input, &scan) == kSuccess) {
      if (c.CrPending)
        if (const int32_t rc = FlushLineThermal(c); rc != kSuccess) return rc;
      const EscapeSequence e = ParseEscape(c.Input, &scan);
      if (const int32_t rc = DispatchEscapeThermal(c, e); rc != kSuccess) return rc;
    } else if (ch == '\r') {
      ++c.Input;
      if (c.LineStarted) EmitLineEnd(c);
      c.Append('\r');
      c.CrPending = true;
    } else if (ch == '\n') {
      ++c.Input;
      if (c.LineStarted && !c.CrPending) EmitLineEnd(c);
      if (c.CrPending) {
        c.Line->back() = '\n';
        c.CrPending = false;
      } else {
        c.Append('\n');
      }
      c.LfSeen = true;
      if (const int32_t rc = FlushLineThermal(c); rc != kSuccess) return rc;
    } else {
      if (c.CrPending || (wrap && c.Column >= c.LineChars && c.Column > 0))
        if (const int32_t rc = FlushLineThermal(c); rc != kSuccess) return rc;
      if (!c.LineStarted) {
        EmitLineStart(c);
        c.LineStarted = true;
      }
      const int32_t column = c.Column;
      if (!wrap && c.Column >= c.LineChars) {
        ++c.Input;  // beyond the line: dropped
      } else if (!PutCharThermal(c) && wrap && column == 0) {
        // Wider than a whole line: it never fits, and is dropped rather than wrapped forever.
        ++c.Input;
      }
    }
    if (c.OutCount() > kMaxPacketData) return kIllegal;
  }
}

}  // namespace opos::tqprtso

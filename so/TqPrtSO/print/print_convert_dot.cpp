// The dot-impact printer's converter: print data into one text packet per printed line (plus a
// second packet that overstrikes the bold characters), line feeds as one command per line, and
// the cut, stamp and stored-image commands of the receipt. The single-byte character routine
// translates the upper half of the code page into the printer's own glyph codes.
#include <algorithm>
#include <array>

#include "opos/pos_printer.h"
#include "so/TqPrtSO/print/print_context.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso {

namespace {

constexpr uint8_t kCmdReverseFeedReceipt = 0xB9;
constexpr uint8_t kCmdReverseFeedJournal = 0xBA;
constexpr uint8_t kDoubleWideBit = 0x80;
constexpr uint8_t kSetMainGlyphs = 0x0B;

struct Translation {
  uint8_t from, to;
};

// The printer's glyph codes for the bytes 0x80-0xFF of each code page; a byte not listed prints
// as a space.
constexpr Translation k437[] = {
    {0x80, 0x08}, {0x81, 0x1E}, {0x82, 0x17}, {0x84, 0x1B}, {0x85, 0x12}, {0x86, 0x1D}, {0x87, 0x18},
    {0x8A, 0x13}, {0x8D, 0x14}, {0x8E, 0x0B}, {0x8F, 0x0D}, {0x90, 0x07}, {0x91, 0x1A}, {0x92, 0x0A},
    {0x94, 0x1C}, {0x95, 0x15}, {0x97, 0x16}, {0x99, 0x0C}, {0x9A, 0x0E}, {0x9C, 0x03}, {0xA4, 0x19},
    {0xA5, 0x09}, {0xAE, 0x02}, {0xAF, 0x01}, {0xE1, 0x11}, {0xED, 0x1F}, {0xF8, 0x06},
};
constexpr Translation k850[] = {
    {0x80, 0x08}, {0x81, 0x1E}, {0x82, 0x17}, {0x84, 0x1B}, {0x85, 0x12}, {0x86, 0x1D}, {0x87, 0x18}, {0x8A, 0x13},
    {0x8D, 0x14}, {0x8E, 0x0B}, {0x8F, 0x0D}, {0x90, 0x07}, {0x91, 0x1A}, {0x92, 0x0A}, {0x94, 0x1C}, {0x95, 0x15},
    {0x97, 0x16}, {0x99, 0x0C}, {0x9A, 0x0E}, {0x9B, 0x1F}, {0x9C, 0x03}, {0xA4, 0x19}, {0xA5, 0x09}, {0xAE, 0x02},
    {0xAF, 0x01}, {0xCF, 0x04}, {0xE1, 0x11}, {0xE5, 0x0F}, {0xEE, 0x05}, {0xEF, 0x10}, {0xF8, 0x06},
};
constexpr Translation kAnsi[] = {
    {0xA3, 0x03}, {0xA4, 0x04}, {0xA8, 0x05}, {0xAB, 0x02}, {0xB0, 0x06}, {0xB4, 0x10}, {0xBB, 0x01}, {0xC4, 0x0B},
    {0xC5, 0x0D}, {0xC6, 0x0A}, {0xC7, 0x08}, {0xC8, 0x07}, {0xD1, 0x09}, {0xD5, 0x0F}, {0xD6, 0x0C}, {0xD8, 0x1F},
    {0xDC, 0x0E}, {0xDF, 0x11}, {0xE0, 0x12}, {0xE4, 0x1B}, {0xE5, 0x1D}, {0xE6, 0x1A}, {0xE7, 0x18}, {0xE8, 0x13},
    {0xE9, 0x17}, {0xEC, 0x14}, {0xF0, 0x19}, {0xF1, 0x15}, {0xF6, 0x1C}, {0xF9, 0x16}, {0xFC, 0x1E},
};

using Table = std::array<uint8_t, 128>;

template <std::size_t N>
constexpr Table MakeTable(const Translation (&entries)[N]) {
  Table t{};
  for (uint8_t& b : t) b = ' ';
  for (const Translation& e : entries) t[e.from - 0x80u] = e.to;
  return t;
}

constexpr Table kTable437 = MakeTable(k437);
constexpr Table kTable850 = MakeTable(k850);
constexpr Table kTableAnsi = MakeTable(kAnsi);

}  // namespace

bool CPOSPrinter::PutCharDotSingle(CPrintContext& c) {
  uint8_t b = static_cast<uint8_t>(*c.Input);
  const int32_t cs = character_set_;
  if (b >= 0x80) {
    if (cs == 437)
      b = kTable437[b - 0x80u];
    else if (cs == 850)
      b = kTable850[b - 0x80u];
    else if (cs == ptr::kCsWindows || cs == 1252)
      b = kTableAnsi[b - 0x80u];
    else
      b = ' ';
  } else if (b == 0x18 && (cs == 437 || cs == 850)) {
    b = 0x00;
  }
  if (c.Column + c.WidthScale > c.LineChars) {
    c.Column = c.LineChars;
    return false;
  }
  ++c.Input;
  const uint8_t wide = c.WidthScale == 2 ? kDoubleWideBit : 0;
  c.Append(static_cast<uint8_t>(b | wide));
  if (c.Bold) {
    c.Overstrike->push_back(static_cast<uint8_t>(b | wide));
    c.OverstrikeUsed = true;
  } else {
    c.Overstrike->push_back(static_cast<uint8_t>(' ' | wide));
  }
  c.Column += c.WidthScale;
  return true;
}

void CPOSPrinter::SetScaleDot(CPrintContext& c, int32_t width, int32_t height) {
  const int32_t w = width < 2 ? 1 : 2;
  if (w != c.WidthScale) {
    c.WidthScale = w;
    if (width > 1)
      c.CellAttr |= kCellDoubleWide;
    else
      c.CellAttr &= static_cast<uint8_t>(~kCellDoubleWide);
  }
  c.HeightScale = std::max(height, 1);
}

int32_t CPOSPrinter::FlushLineDot(CPrintContext& c) {
  const int32_t model = settings_.PrinterModel;
  if (!c.LineStarted) {
    c.ResetLine();
    return kSuccess;
  }
  int32_t padding = 0;
  if (c.Alignment == ptr::kAlignCenter) padding = (c.LineChars - c.Column) / 2;
  if (c.Alignment == ptr::kAlignRight) padding = c.LineChars - c.Column;
  if (padding < 0) padding = 0;
  if (c.PassStation == ptr::kSlip) padding += std::max(slp_chars_surplus_, 0);
  const bool glyph_sets = model == kModelJapaneseDot || model == kModelHangulDot;
  if (glyph_sets && c.OutCount() != 0) CloseDotLine(c);
  if (print_state_.dbcs_mode) return RenderLineImage(c, padding);
  // The glyph-set printers take the padding in their main set.
  if (glyph_sets && padding > 0) padding += 2;
  const std::size_t longest = std::max(c.OutCount(), c.OverstrikeUsed ? c.Overstrike->size() : 0);
  if (longest > kMaxPacketData) return kIllegal;
  // The padding and the slip's offset give way to the text.
  padding = std::min<int32_t>(padding, static_cast<int32_t>(kMaxPacketData - longest));
  const auto make = [&](const std::vector<uint8_t>& text) {
    const std::size_t length = static_cast<std::size_t>(padding) + text.size();
    std::vector<uint8_t> packet;
    packet.reserve(kPacketSize);
    packet.push_back(static_cast<uint8_t>(length + 4));
    packet.push_back(0);
    packet.push_back(c.StationByte);
    packet.push_back(static_cast<uint8_t>(length));
    packet.insert(packet.end(), static_cast<std::size_t>(padding), ' ');
    if (glyph_sets && padding > 0) packet[4] = packet[packet.size() - 1] = kSetMainGlyphs;
    packet.insert(packet.end(), text.begin(), text.end());
    packet.push_back(0);
    print_state_.build_list.push_back(std::move(packet));
  };
  make(*c.Line);
  // The printer prints the bold characters a second time over the line.
  if (c.BoldCapable && c.OverstrikeUsed) make(*c.Overstrike);
  c.ResetLine();
  return kSuccess;
}

int32_t CPOSPrinter::DispatchEscapeDot(CPrintContext& c, const EscapeSequence& e) {
  const auto flush = [&]() -> int32_t { return c.OutCount() != 0 ? FlushLineDot(c) : kSuccess; };
  const bool receipt = c.StationByte == kStationReceipt;
  const int32_t model = settings_.PrinterModel;
  const bool big = model == kModelVrxDot || model == kModelAsianDot;
  const uint8_t feed = static_cast<uint8_t>(c.StationByte | kFeedBit);
  const int32_t n = e.Number;
  switch (e.Command) {
    case 'A':
      c.Alignment = HasLetter(e, 'c') ? ptr::kAlignCenter : ptr::kAlignRight;
      return kSuccess;
    case 'B':
      if (!receipt || !settings_.Receipt.Bitmap || !big || n != 1) return kSuccess;
      if (const int32_t rc = flush(); rc != kSuccess) return rc;
      return AppendCommandPackets(kCmdStoredImage, 0, false, 1);
    case 'C':
      if (NoLetters(e)) {
        if (n == 1) SetScaleDot(c, 1, 1);
        if (n == 2) SetScaleDot(c, 2, 1);
      } else if (HasLetter(e, 'b')) {
        if (c.BoldCapable) {
          c.CellAttr |= kCellBold;
          c.Bold = true;
        }
      } else if (HasLetter(e, 'h')) {
        SetScaleDot(c, n, c.HeightScale);
      } else if (HasLetter(e, 'v')) {
        SetScaleDot(c, c.WidthScale, n);
      } else {
        (void)RecordAttribute(c, e);
      }
      return kSuccess;
    case 'F': {
      if (HasLetter(e, 'r')) {
        const uint8_t reverse = receipt                            ? kCmdReverseFeedReceipt
                                : c.StationByte == kStationJournal ? kCmdReverseFeedJournal
                                                                   : 0;
        if (reverse == 0) return kSuccess;
        const int32_t lines = n == -1 ? 1 : std::clamp(n, 0, 2);
        if (const int32_t rc = flush(); rc != kSuccess) return rc;
        return AppendCommandPackets(reverse, 0, false, lines);
      }
      const int32_t lines = HasLetter(e, 'u') ? FeedLinesFromUnits(c, n) : std::clamp(n, 1, 255);
      if (const int32_t rc = flush(); rc != kSuccess) return rc;
      return AppendCommandPackets(feed, 0, false, lines);
    }
    case 'L': {
      if (HasLetter(e, 's')) {
        if (!receipt) return kSuccess;
        if (const int32_t rc = flush(); rc != kSuccess) return rc;
        return AppendCommandPackets(kCmdStoredImage, 0, false, 1);
      }
      const std::string& logo = HasLetter(e, 't') ? print_state_.top_logo : print_state_.bottom_logo;
      if (logo.empty()) return kSuccess;
      if (const int32_t rc = flush(); rc != kSuccess) return rc;
      CPrintContext nested = NestedContext(c, logo.c_str());
      return ConvertTextDot(nested);
    }
    case 'N':
      c.Alignment = ptr::kAlignLeft;
      c.Reverse = false;
      if (c.Bold) c.CellAttr &= static_cast<uint8_t>(~kCellBold);
      c.Bold = c.Italic = c.AltColor = false;
      c.Shading = c.Underline = 0;
      SetScaleDot(c, 1, 1);
      return kSuccess;
    case 'P': {
      if (!receipt) return kSuccess;
      if (const int32_t rc = flush(); rc != kSuccess) return rc;
      if (NoLetters(e)) return AppendCommandPackets(kCmdCut, 0, false, 1);
      const int32_t to_cut = std::clamp(receipt_.LinesToPaperCut, 0, 255);
      if (HasLetter(e, 'f')) {
        if (const int32_t rc = AppendCommandPackets(cmd::kFeedReceipt, 0, false, to_cut); rc != kSuccess) return rc;
        return AppendCommandPackets(kCmdCut, 0, false, 1);
      }
      if (!big) return AppendCommandPackets(kCmdStamp, 0, false, 1);
      if (const int32_t rc = AppendCommandPackets(cmd::kFeedReceipt, 0, false, std::max(to_cut - 4, 0)); rc != kSuccess)
        return rc;
      if (const int32_t rc = AppendCommandPackets(kCmdStoredImage, 0, false, 1); rc != kSuccess) return rc;
      return AppendCommandPackets(kCmdCut, 0, false, 1);
    }
    default:
      return kSuccess;  // #fT: the dot-impact printer has one typeface
  }
}

int32_t CPOSPrinter::ConvertTextDot(CPrintContext& c) {
  const bool wrap = settings_.WrapRound;
  const bool escapes = character_set_ != 101;
  const uint8_t feed = static_cast<uint8_t>(c.StationByte | kFeedBit);
  int32_t result = kSuccess;
  EscapeScan scan;
  while (c.OutCount() < kMaxPacketData + 1) {
    const char ch = *c.Input;
    if (escapes && ch == kEscape && c.Input[1] == '|' && CheckEscape(c.Input, &scan) == kSuccess) {
      const EscapeSequence e = ParseEscape(c.Input, &scan);
      if (const int32_t rc = DispatchEscapeDot(c, e); rc != kSuccess) return rc;
    } else if (ch != '\r' && ch != '\n' && ch != 0) {
      if (wrap && c.Column >= c.LineChars && c.Column > 0) {
        if (const int32_t rc = FlushLineDot(c); rc != kSuccess) return rc;
        if (const int32_t rc = AppendCommandPackets(feed, 0, false, 1); rc != kSuccess) return rc;
      }
      c.LineStarted = true;
      const int32_t column = c.Column;
      if (!wrap && c.Column >= c.LineChars) {
        ++c.Input;
        c.TrailAsSpace = false;
      } else if (!PutCharDot(c) && wrap && column == 0) {
        ++c.Input;  // wider than a whole line
        c.TrailAsSpace = false;
      }
    } else {
      if (c.LineStarted) result = FlushLineDot(c);
      if (result != kSuccess) return result;
      if (ch == 0) return result;
      ++c.Input;
      if (ch == '\n') result = AppendCommandPackets(feed, 0, false, 1);
      if (result != kSuccess) return result;
    }
  }
  return kIllegal;
}

}  // namespace opos::tqprtso

// The dot-impact printers' character routines besides the single-byte one: the JapaneseDot and
// HangulDot printers print double-byte text from their own three glyph sets (selected in the line
// by the set's byte, double width by 0x09), and the AsianDot printer in double-byte mode collects
// the line's characters with a cell attribute each, for the line to be rendered as an image.
#include <algorithm>
#include <array>

#include "opos/pos_printer.h"
#include "so/TqPrtSO/charset/print_charset.h"
#include "so/TqPrtSO/print/print_context.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso {

namespace {

constexpr uint8_t kSetMain = 0x0B;
constexpr uint8_t kSetSecond = 0x0E;
constexpr uint8_t kSetThird = 0x0F;
constexpr uint8_t kDotDoubleWide = 0x09;

// The glyph assignments known from the printers' documentation; a character that is not here
// prints as two spaces.
constexpr std::array<uint8_t, 24> kJisGlyphs = {
    0x60, 0x81, 0xFF, kSetThird,  1, 0,  // 0x8160
    0xE9, 0x82, 0x61, kSetSecond, 2, 0,  // 0x82E9
    0xD0, 0x8E, 0x7F, kSetMain,   2, 0,  // 0x8ED0
    0x5C, 0xF0, 0xFC, kSetMain,   2, 0,  // 0xF05C
};
constexpr std::array<uint8_t, 24> kKsGlyphs = {
    0xA3, 0xA1, 0x62, kSetMain,   1, 0,  // 0xA1A3
    0xE4, 0xB1, 0xA4, kSetMain,   2, 0,  // 0xB1E4
    0xCA, 0xB4, 0x12, kSetThird,  2, 0,  // 0xB4CA
    0xB8, 0xBB, 0x19, kSetSecond, 2, 0,  // 0xBBB8
};

constexpr std::size_t kGlyphEntry = 6;

int32_t KeyAt(std::span<const uint8_t> table, std::size_t i) {
  return table[i * kGlyphEntry] | (table[i * kGlyphEntry + 1] << 8);
}

// The glyph sets' own letters for the units g, m, k and the bar.
struct UnitGlyphs {
  uint8_t g, m, k, bar, set;
};
constexpr UnitGlyphs kJisUnits{0xFA, 0xFB, 0xFC, 0x01, kSetThird};
constexpr UnitGlyphs kKsUnits{0x6A, 0x6B, 0x6C, 0x64, kSetMain};

}  // namespace

std::span<const uint8_t> JisGlyphTable() { return kJisGlyphs; }
std::span<const uint8_t> KsGlyphTable() { return kKsGlyphs; }

std::optional<Glyph> LookupGlyph(std::span<const uint8_t> table, int32_t key) {
  std::size_t lo = 0, hi = table.size() / kGlyphEntry;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (KeyAt(table, mid) < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == table.size() / kGlyphEntry || KeyAt(table, lo) != key) return std::nullopt;
  const uint8_t* e = table.data() + lo * kGlyphEntry;
  return Glyph{e[2], e[3], e[4]};
}

bool CPOSPrinter::PutCharDot(CPrintContext& c) {
  switch (settings_.PrinterModel) {
    case kModelJapaneseDot:
      return PutCharJapaneseDot(c);
    case kModelHangulDot:
      return PutCharHangulDot(c);
    case kModelAsianDot:
      if (print_state_.dbcs_mode) return character_set_ == 932 ? PutCharDbcs932(c) : PutCharDbcs(c);
      return PutCharDotSingle(c);
    default:
      return PutCharDotSingle(c);
  }
}

bool CPOSPrinter::PutCharJapaneseDot(CPrintContext& c) { return PutCharGlyphSet(c, false); }

bool CPOSPrinter::PutCharHangulDot(CPrintContext& c) { return PutCharGlyphSet(c, true); }

bool CPOSPrinter::PutCharGlyphSet(CPrintContext& c, bool korean) {
  const int32_t code_page = korean ? 949 : 932;
  const bool double_byte_page = character_set_ == code_page;
  const UnitGlyphs& units = korean ? kKsUnits : kJisUnits;
  uint8_t b = static_cast<uint8_t>(*c.Input);
  // The second half of a character the printer does not have prints as a space.
  if (c.TrailAsSpace) b = ' ';
  const bool lead = !c.TrailAsSpace && (korean ? b >= 0xA1 : IsSjisLead(b));
  if (double_byte_page && lead) {
    const uint8_t trail = static_cast<uint8_t>(c.Input[1]);
    if (trail == 0) {
      ++c.Input;  // a lead byte at the end of the data is skipped
      return true;
    }
    int32_t code = b * 256 + trail;
    if (const int32_t mapped = MapCharCode(code); mapped != -1) code = mapped;
    if (const auto glyph = LookupGlyph(korean ? KsGlyphTable() : JisGlyphTable(), code))
      return EmitDotChar(c, glyph->Code, glyph->Selector, glyph->Width, 2);
    if (!EmitDotChar(c, ' ', kSetMain, 1, 1)) return false;
    c.TrailAsSpace = true;
    return true;
  }
  uint8_t glyph = b;
  uint8_t set = kSetMain;
  if (b == 'g' || b == 'm' || b == 'k' || b == '|') {
    glyph = b == 'g' ? units.g : b == 'm' ? units.m : b == 'k' ? units.k : units.bar;
    set = units.set;
  } else if (b >= 'a' && b <= 'z') {
    glyph = static_cast<uint8_t>(b - 'a' + 'A');
  } else if (b == '`' || (b >= 0x7B && b <= (korean ? 0xA0 : 0x80)) || (!korean && b >= 0xFD) ||
             (b >= 0x80 && !double_byte_page)) {
    glyph = ' ';
  }
  const bool substituted = c.TrailAsSpace;
  if (!EmitDotChar(c, glyph, set, 1, 1)) return false;
  if (substituted) c.TrailAsSpace = false;
  return true;
}

void CPOSPrinter::CloseOverstrikeSet(CPrintContext& c) {
  if (c.SelectorWidth >= 2) c.Overstrike->push_back(kDotDoubleWide);
  c.Overstrike->push_back(c.Bold ? c.OverstrikeSelector : kSetMain);
}

void CPOSPrinter::StartDotLine(CPrintContext& c, uint8_t set) {
  c.Append(set);
  c.OverstrikeSelector = c.Bold ? set : kSetMain;
  c.Overstrike->push_back(c.OverstrikeSelector);
  if (c.WidthScale >= 2) {
    c.Append(kDotDoubleWide);
    c.Overstrike->push_back(kDotDoubleWide);
  }
}

bool CPOSPrinter::EmitDotChar(CPrintContext& c, uint8_t glyph, uint8_t set, int32_t width, int32_t consumed) {
  std::vector<uint8_t>& over = *c.Overstrike;
  const auto switch_set = [&](std::vector<uint8_t>& line, uint8_t from, uint8_t to) {
    if (c.SelectorWidth >= 2) line.push_back(kDotDoubleWide);
    line.push_back(from);
    line.push_back(to);
    if (c.WidthScale >= 2) line.push_back(kDotDoubleWide);
  };
  bool placed = false;
  if (c.Column + c.WidthScale * width > c.LineChars) {
    CloseOverstrikeSet(c);
    c.Column = c.LineChars;
  } else {
    c.Input += consumed;
    c.Selector = set;
    if (c.Column == 0) {
      StartDotLine(c, set);
    } else if (c.WidthScale != c.SelectorWidth || set != c.CurrentSelector) {
      const bool width_changed = c.WidthScale != c.SelectorWidth;
      switch_set(*c.Line, c.CurrentSelector, set);
      if (c.Bold) {
        switch_set(over, c.OverstrikeSelector, set);
        c.OverstrikeSelector = set;
      } else if (width_changed) {
        switch_set(over, c.OverstrikeSelector, kSetMain);
        c.OverstrikeSelector = kSetMain;
      }
    } else if (c.Bold != c.OverstrikeBoldState) {
      switch_set(over, c.OverstrikeSelector, c.Bold ? set : kSetMain);
      c.OverstrikeSelector = c.Bold ? set : kSetMain;
    }
    c.CurrentSelector = set;
    c.SelectorWidth = c.WidthScale;
    c.OverstrikeBoldState = c.Bold;
    c.Append(glyph);
    if (c.Bold) {
      over.push_back(glyph);
      c.OverstrikeUsed = true;
    } else {
      over.insert(over.end(), static_cast<std::size_t>(width), ' ');
    }
    c.Column += c.WidthScale * width;
    if (c.Column >= c.LineChars) CloseOverstrikeSet(c);
    placed = true;
  }
  c.EndSelector = c.CurrentSelector == kSetSecond ? 2 : c.CurrentSelector == kSetThird ? 1 : 0;
  return placed;
}

void CPOSPrinter::CloseDotLine(CPrintContext& c) {
  // A full line closed its overstrike line already; a printed one ends in the main set too.
  if (c.Column < c.LineChars && c.OverstrikeUsed) CloseOverstrikeSet(c);
  if (c.WidthScale >= 2) c.Append(kDotDoubleWide);
  c.Append(c.EndSelector == 1 ? kSetThird : c.EndSelector == 2 ? kSetSecond : kSetMain);
}

bool CPOSPrinter::PutCharDbcs932(CPrintContext& c) {
  const bool kanji = settings_.CapCharacterSet == ptr::kCcsKanji;
  bool (*single)(uint8_t) = [](uint8_t) { return false; };
  return PutCharRendered(c, kanji ? &IsSjisLead : single, &IsSjisTrail, 0x81, 0x40);
}

bool CPOSPrinter::PutCharDbcs(CPrintContext& c) {
  const auto in_row = [](uint8_t b) { return b >= 0xA1 && b <= 0xFE; };
  return PutCharRendered(c, in_row, in_row, 0xA1, 0xA1);
}

bool CPOSPrinter::PutCharRendered(CPrintContext& c, bool (*is_lead)(uint8_t), bool (*is_trail)(uint8_t),
                                  uint8_t bad_lead, uint8_t bad_trail) {
  std::vector<uint8_t>& attributes = *c.Overstrike;
  const uint8_t b = static_cast<uint8_t>(*c.Input);
  const bool lead = is_lead(b);
  const int32_t cells = lead ? 2 * c.WidthScale : c.WidthScale;
  if (c.Column + cells > c.LineChars) {
    c.Column = c.LineChars;
    return false;
  }
  ++c.Input;
  if (lead) {
    const uint8_t trail = static_cast<uint8_t>(*c.Input);
    if (trail == 0) return true;
    ++c.Input;
    c.CellAttr |= kCellDbcs;
    int32_t code = is_trail(trail) ? b * 256 + trail : bad_lead * 256 + bad_trail;
    if (const int32_t mapped = MapCharCode(code); mapped != -1) code = mapped;
    c.Append(static_cast<uint8_t>(code >> 8));
    c.Append(static_cast<uint8_t>(code));
    attributes.insert(attributes.end(), 2, c.CellAttr);
  } else {
    c.CellAttr &= static_cast<uint8_t>(~kCellDbcs);
    c.Append(b);
    attributes.push_back(c.CellAttr);
  }
  // A double-width character takes the cells of a second one, which its image fills.
  const std::size_t filler = static_cast<std::size_t>(cells - (lead ? 2 : 1));
  c.Line->insert(c.Line->end(), filler, ' ');
  attributes.insert(attributes.end(), filler, 0);
  c.Column += cells;
  return true;
}

}  // namespace opos::tqprtso

// The thermal printer's character routines: single-byte text, Shift-JIS (sent as JIS X 0208
// between double-byte shifts), the double-byte pages 936 and 949 (sent as they are), and Thai
// (a base character with its two combining bytes in one cell, between Thai shifts). Each routine
// either places the whole character or, when it does not fit, marks the line full and consumes
// nothing, so that the converter wraps or drops it.
#include "so/TqPrtSO/charset/print_charset.h"

#include "opos/pos_printer.h"
#include "so/TqPrtSO/directio/print_substitution.h"
#include "so/TqPrtSO/print/print_context.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso {

JisPair SjisToJis(int32_t code, uint8_t data_trail) {
  uint8_t lead = static_cast<uint8_t>(code >> 8);
  uint8_t trail = static_cast<uint8_t>(code);
  if (lead == 0xF0) lead = 0x85;  // the user-defined characters live in row 9 of the printer
  JisPair p;
  if (IsSjisTrail(data_trail)) {
    p.TrailTaken = true;
    p.Cell = static_cast<uint8_t>(trail >= 0x9F ? trail - 0x7E : trail >= 0x80 ? trail - 0x20 : trail - 0x1F);
  } else {
    lead = 0x81;
    trail = 0x40;
    p.Cell = 0x21;
  }
  p.Row = static_cast<uint8_t>((lead & 0x3F) * 2 + 0x20 - (trail < 0x9F ? 1 : 0));
  return p;
}

int32_t CPOSPrinter::MapCharCode(int32_t code) const { return LookupCharMap(print_state_.char_map_table, code); }

bool CPOSPrinter::PutCharThermal(CPrintContext& c) {
  switch (character_set_) {
    case 874:
      return PutChar874(c);
    case 932:
      return PutChar932(c);
    case 936:
      return PutChar936(c);
    case 949:
      return PutChar949(c);
    default:
      return PutCharSingle(c);
  }
}

bool CPOSPrinter::PutChar932(CPrintContext& c) {
  const uint8_t b = static_cast<uint8_t>(*c.Input);
  if (settings_.CapCharacterSet != ptr::kCcsKanji || !IsSjisLead(b)) {
    if (c.Column + c.WidthScale > c.LineChars) {
      c.Column = c.LineChars;
      return false;
    }
    if (c.DbcsShift) {
      c.Append(kToggleDbcs);
      c.DbcsShift = false;
    }
    return PutCharSingle(c);
  }
  if (c.Column + 2 * c.WidthScale > c.LineChars) {
    c.Column = c.LineChars;
    return false;
  }
  ++c.Input;
  const uint8_t trail = static_cast<uint8_t>(*c.Input);
  if (trail == 0) return true;  // a lead byte at the end of the data prints nothing
  if (!c.DbcsShift) {
    c.Append(kToggleDbcs);
    c.DbcsShift = true;
  }
  int32_t code = b * 256 + trail;
  if (const int32_t mapped = MapCharCode(code); mapped != -1) code = mapped;
  const JisPair jis = SjisToJis(code, trail);
  if (jis.TrailTaken) ++c.Input;
  c.Append(jis.Row);
  c.Append(jis.Cell);
  c.Column += 2 * c.WidthScale;
  return true;
}

bool CPOSPrinter::PutChar936(CPrintContext& c) { return PutCharDoubleByte(c, false); }

bool CPOSPrinter::PutChar949(CPrintContext& c) { return PutCharDoubleByte(c, true); }

bool CPOSPrinter::PutCharDoubleByte(CPrintContext& c, bool korean) {
  uint8_t lead = static_cast<uint8_t>(*c.Input);
  if (lead < 0x80) return PutCharSingle(c);
  if (c.Column + 2 * c.WidthScale > c.LineChars) {
    c.Column = c.LineChars;
    return false;
  }
  ++c.Input;
  const uint8_t trail = static_cast<uint8_t>(*c.Input);
  if (trail == 0) return true;
  ++c.Input;
  // The printer's Korean set keeps the two user-defined rows at 0xAD and 0xAE.
  if (korean && trail >= 0xA1 && trail <= 0xFE) {
    if (lead == 0xC9) lead = 0xAD;
    if (lead == 0xFE) lead = 0xAE;
  }
  c.Append(lead);
  c.Append(trail);
  c.Column += 2 * c.WidthScale;
  return true;
}

bool CPOSPrinter::PutChar874(CPrintContext& c) {
  const uint8_t b = static_cast<uint8_t>(*c.Input);
  if (c.Column + c.WidthScale > c.LineChars) {
    c.Column = c.LineChars;
    return false;
  }
  const bool thai = b >= 0x80;
  if (thai != c.ThaiShift) {
    c.Append(kToggleThai);
    c.ThaiShift = thai;
  }
  // A Thai character is its base and the two combining bytes after it, in one cell.
  const int count = thai ? 3 : 1;
  for (int i = 0; i < count && *c.Input; ++i) c.Append(static_cast<uint8_t>(*c.Input++));
  c.Column += c.WidthScale;
  return true;
}

}  // namespace opos::tqprtso

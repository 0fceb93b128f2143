// The code-page pieces that the thermal, dot-impact and sideways converters share: the Shift-JIS
// lead bytes, the Shift-JIS to JIS X 0208 conversion of the printer's kanji set, and the
// dot-impact printers' glyph tables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace opos::tqprtso {

// 0x81..0x9F and 0xE0..0xFC.
inline bool IsSjisLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// A trail byte of Shift-JIS: 0x40..0xFC without 0x7F.
inline bool IsSjisTrail(uint8_t b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// The JIS row and cell of a Shift-JIS character whose code `code` (lead x 256 + trail) already
// went through the character map, and whether the trail byte of the data (`data_trail`) belongs
// to it. A malformed trail gives the JIS space and leaves the trail byte for the next character.
struct JisPair {
  uint8_t Row = 0, Cell = 0;
  bool TrailTaken = false;
};
JisPair SjisToJis(int32_t code, uint8_t data_trail);

// One glyph of a dot-impact printer's own sets: its key (lead x 256 + trail), the glyph byte, the
// set that holds it (0x0B, 0x0E or 0x0F) and its width in cells. The table's bytes are 6 a glyph:
// the key little-endian, glyph, set, width, 0; sorted by key.
struct Glyph {
  uint8_t Code = 0, Selector = 0x0B, Width = 1;
};
std::optional<Glyph> LookupGlyph(std::span<const uint8_t> table, int32_t key);

// The glyph tables of the JapaneseDot (code page 932) and HangulDot (949) printers.
std::span<const uint8_t> JisGlyphTable();
std::span<const uint8_t> KsGlyphTable();

}  // namespace opos::tqprtso

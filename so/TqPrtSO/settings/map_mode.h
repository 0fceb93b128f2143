// The printer's units and fonts: the conversion between printer dots and the application's map
// units, the choice of a thermal font from line characters, height or spacing, and the number of
// sideways lines a receipt line spacing allows.
//
// Heights, spacings and widths are kept in dots. The factors are map units per 10000 dots: 203.2
// dots per inch on the thermal printer, about 72 dots per inch vertically and 150.3 horizontally
// on the dot-impact printer. A value read back after it was set may be one dot short (24 dots read
// as 170 twips, and 170 twips are 23 dots); the font choice turns a height of 23 into 24.
#pragma once

#include <cstdint>

namespace opos::tqprtso {

// PrinterKind.
inline constexpr int32_t kThermal = 0;
inline constexpr int32_t kDotImpact = 16;

// Both convert in 64 bits and truncate toward zero; a result beyond 32 bits is held at the
// nearest 32-bit value. An unknown map mode or printer kind converts one to one.
int32_t DotsToMapUnits(int32_t map_mode, int32_t printer_kind, bool vertical, int32_t dots);
int32_t MapUnitsToDots(int32_t map_mode, int32_t printer_kind, bool vertical, int32_t value);

// SelectFont's modes.
enum class FontBy { LineChars = 0, Height = 1, Spacing = 2 };

// The thermal fonts: font 0 24 dots high with 30 or 32 characters a line, 1 16 dots with 30 or
// 32, 2 16 dots with 45 or 48, 3 24 dots with 40 or 42. With `version_behavior` 1001 or lower the
// spacing is the gap between lines (0 to 6 dots) and the height the font's plus that gap; with
// 1002 and higher the height is the font's and the spacing the whole line pitch.
void SelectFont(int32_t version_behavior, FontBy mode, int32_t value, int32_t& font, int32_t& height, int32_t& spacing);

// The sideways lines a receipt of line spacing `spacing` can hold: 12 to 15.
int32_t SidewaysMaxLinesFor(int32_t version_behavior, int32_t spacing);

}  // namespace opos::tqprtso

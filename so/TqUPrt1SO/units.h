// The receipt's units: dots of an 8-dots-per-millimetre printer against the four mapping modes,
// and the limits of sideways printing. Products are taken in 64 bits and held to the 32-bit
// range, so a huge application value saturates instead of wrapping into a small or negative one.
#pragma once

#include <cstdint>
#include <vector>

namespace opos::tquprt1so {

// The mapping mode's factor per 10000 dots: 1 dots, 2 twips, 3 English, 4 metric; 10000 otherwise.
int64_t MapFactor(int32_t map_mode);
int32_t DotsToUnits(int32_t map_mode, int32_t dots);
int32_t UnitsToDots(int32_t map_mode, int32_t units);

// Characters of a sideways line for the line width and font; 0 without a sideways rotation.
int32_t SidewaysMaxChars(bool can_rotate, int32_t line_width, int32_t font_index);
// Lines of a sideways page; 0 without a sideways rotation or without a spacing.
int32_t SidewaysMaxLines(bool can_rotate, int32_t line_width, int32_t line_spacing);

// A line-characters value fitted to the ascending list: the value it becomes and its position.
struct FittedChars {
  int32_t chars;
  int32_t position;
};
FittedChars FitToList(const std::vector<uint32_t>& list, int32_t value);

}  // namespace opos::tquprt1so

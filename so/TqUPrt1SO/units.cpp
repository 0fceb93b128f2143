#include "so/TqUPrt1SO/units.h"

#include <algorithm>
#include <limits>

namespace opos::tquprt1so {

namespace {

int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

int64_t MapFactor(int32_t map_mode) {
  switch (map_mode) {
    case 1:
      return 10000;
    case 2:
      return 70866;
    case 3:
      return 49210;
    case 4:
      return 125000;
    default:
      return 1;
  }
}

int32_t DotsToUnits(int32_t map_mode, int32_t dots) { return Saturate(int64_t{dots} * MapFactor(map_mode) / 10000); }

int32_t UnitsToDots(int32_t map_mode, int32_t units) { return Saturate(int64_t{units} * 10000 / MapFactor(map_mode)); }

int32_t SidewaysMaxChars(bool can_rotate, int32_t line_width, int32_t font_index) {
  if (!can_rotate) return 0;
  const bool narrow = line_width == 384 || line_width == 420;
  switch (font_index) {
    case 0:
      return narrow ? 92 : 69;
    case 1:
      return narrow ? 110 : 83;
    case 2:
      return narrow ? 138 : 103;
    default:
      return 0;
  }
}

int32_t SidewaysMaxLines(bool can_rotate, int32_t line_width, int32_t line_spacing) {
  if (!can_rotate || line_spacing <= 0) return 0;
  return (line_width - 21) / line_spacing + 1;
}

FittedChars FitToList(const std::vector<uint32_t>& list, int32_t value) {
  if (list.empty()) return {value, 0};
  const int64_t first = list.front(), last = list.back();
  const int32_t n = static_cast<int32_t>(list.size());
  if (value <= first) return {static_cast<int32_t>(first), 0};
  if (value >= last) return {static_cast<int32_t>(last), n - 1};
  for (int32_t i = n - 1; i >= 1; --i)
    if (static_cast<int64_t>(list[i - 1]) < value && value <= static_cast<int64_t>(list[i]))
      return {static_cast<int32_t>(list[i]), i};
  return {value, 0};
}

}  // namespace opos::tquprt1so

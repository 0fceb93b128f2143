#include "so/TqPrtSO/settings/map_mode.h"

#include <algorithm>
#include <limits>

namespace opos::tqprtso {

namespace {

// Map units per 10000 dots, by map mode 1 to 4.
constexpr int64_t kThermalFactors[4] = {10000, 70866, 49210, 125000};
constexpr int64_t kDotVerticalFactors[4] = {10000, 199842, 138879, 352500};
constexpr int64_t kDotHorizontalFactors[4] = {10000, 95811, 66535, 169000};

int64_t Factor(int32_t map_mode, int32_t printer_kind, bool vertical) {
  if (map_mode < 1 || map_mode > 4) return 10000;
  const auto i = static_cast<std::size_t>(map_mode - 1);
  if (printer_kind == kDotImpact) return vertical ? kDotVerticalFactors[i] : kDotHorizontalFactors[i];
  return kThermalFactors[i];
}

int32_t Held(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

int32_t DotsToMapUnits(int32_t map_mode, int32_t printer_kind, bool vertical, int32_t dots) {
  return Held(static_cast<int64_t>(dots) * Factor(map_mode, printer_kind, vertical) / 10000);
}

int32_t MapUnitsToDots(int32_t map_mode, int32_t printer_kind, bool vertical, int32_t value) {
  return Held(static_cast<int64_t>(value) * 10000 / Factor(map_mode, printer_kind, vertical));
}

void SelectFont(int32_t version_behavior, FontBy mode, int32_t value, int32_t& font, int32_t& height,
                int32_t& spacing) {
  const bool gap = version_behavior <= 1001;  // the spacing is the gap between lines
  switch (mode) {
    case FontBy::LineChars: {
      int32_t f = -1, font_height = 0;
      if (value == 30 || value == 32) {
        f = 0;
        font_height = 24;
      } else if (value == 40 || value == 42) {
        f = 3;
        font_height = 24;
      } else if (value == 45 || value == 48) {
        f = 2;
        font_height = 16;
      }
      if (f < 0) return;
      font = f;
      if (gap) {
        height = spacing + font_height;
      } else {
        height = font_height;
        spacing = font_height + 6;
      }
      return;
    }
    case FontBy::Height: {
      if (gap) {
        int32_t h = std::clamp(value, 16, 30);
        if (h == 23) h = 24;
        height = h;
        if (font == 0 || font == 1) {
          font = h >= 24 ? 0 : 1;
          spacing = h - (h >= 24 ? 24 : 16);
        } else if (font == 2) {
          height = std::min(height, 22);
          spacing = height - 16;
        } else if (font == 3) {
          height = std::max(height, 24);
          spacing = height - 24;
        }
        return;
      }
      const int32_t target = value > 20 ? 24 : 16;
      if (height == target) return;
      height = target;
      if (font == 0 || font == 1) {
        font = target == 24 ? 0 : 1;
        spacing = target == 24 ? 30 : 22;
      } else if (font == 2) {
        height = 16;
        spacing = 22;
      } else if (font == 3) {
        height = 24;
        spacing = 30;
      }
      return;
    }
    case FontBy::Spacing: {
      const bool tall = font == 0 || font == 3;
      if (gap) {
        spacing = std::clamp(value, 0, 6);
        height = spacing + (tall ? 24 : 16);
      } else {
        spacing = tall ? std::clamp(value, 24, 30) : std::clamp(value, 16, 22);
      }
      return;
    }
  }
}

int32_t SidewaysMaxLinesFor(int32_t version_behavior, int32_t spacing) {
  if (version_behavior <= 1001) {
    if (spacing == 0) return 15;
    if (spacing == 1) return 14;
    if (spacing >= 2 && spacing <= 4) return 13;
    return 12;
  }
  if (spacing == 16 || spacing == 24) return 15;
  if (spacing == 17 || spacing == 25) return 14;
  if ((spacing >= 18 && spacing <= 20) || (spacing >= 26 && spacing <= 28)) return 13;
  return 12;
}

}  // namespace opos::tqprtso

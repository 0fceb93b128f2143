// Pictures for the graphics tests, drawn as text: one string per row, top row first, '#' for a
// black pixel and '.' for a white one.
#pragma once

#include <string>
#include <vector>

#include "platform/gdi/bitmap.h"

namespace gdi_test {

using Picture = std::vector<std::string>;

inline platform::gdi::Bitmap bitmap_of(const Picture& rows) {
  auto bitmap = platform::gdi::Bitmap::create(static_cast<int>(rows.at(0).size()), static_cast<int>(rows.size()));
  for (int y = 0; y < bitmap->height(); ++y) {
    for (int x = 0; x < bitmap->width(); ++x) {
      const char c = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
      bitmap->set_pixel(x, y, c == '#' ? platform::gdi::Pixel::kBlack : platform::gdi::Pixel::kWhite);
    }
  }
  return *std::move(bitmap);
}

inline Picture picture_of(const platform::gdi::Bitmap& bitmap) {
  Picture rows;
  for (int y = 0; y < bitmap.height(); ++y) {
    std::string row;
    for (int x = 0; x < bitmap.width(); ++x) {
      row += bitmap.pixel(x, y) == platform::gdi::Pixel::kBlack ? '#' : '.';
    }
    rows.push_back(row);
  }
  return rows;
}

// Every bit past the width of each row is 0.
inline bool padding_is_clear(const platform::gdi::Bitmap& bitmap) {
  const auto bits = bitmap.bits();
  for (int y = 0; y < bitmap.height(); ++y) {
    for (int x = bitmap.width(); x < bitmap.stride() * 8; ++x) {
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(bitmap.stride()) + static_cast<size_t>(x / 8);
      if (bits[at] & (0x80 >> (x % 8))) return false;
    }
  }
  return true;
}

}  // namespace gdi_test

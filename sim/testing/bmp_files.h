// Bitmap files for the printer's bitmap tests and benchmarks, drawn as text (one string per row, top row first,
// '#' black, '.' white) and written as a Windows bitmap file lays them out: bottom row first,
// rows padded to 4 bytes.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace sim::testing {

using Picture = std::vector<std::string>;

// A picture of `width` x `height` with the black pixels `black(x, y)` says.
template <class F>
Picture Drawn(int width, int height, F black) {
  Picture rows(static_cast<std::size_t>(height), std::string(static_cast<std::size_t>(width), '.'));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (black(x, y)) rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = '#';
  return rows;
}

namespace bmp_detail {
inline void Put(std::string& f, std::size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) f[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}
// The two headers of a file of `bits` image bytes with `palette` entries before them.
inline std::string Headers(int32_t width, int32_t height, int depth, const std::vector<uint32_t>& palette,
                           std::size_t bits) {
  const std::size_t offset = 54 + 4 * palette.size();
  std::string f(offset, '\0');
  f[0] = 'B';
  f[1] = 'M';
  Put(f, 2, static_cast<uint32_t>(offset + bits), 4);
  Put(f, 10, static_cast<uint32_t>(offset), 4);
  Put(f, 14, 40, 4);
  Put(f, 18, static_cast<uint32_t>(width), 4);
  Put(f, 22, static_cast<uint32_t>(height), 4);
  Put(f, 26, 1, 2);
  Put(f, 28, static_cast<uint32_t>(depth), 2);
  Put(f, 34, static_cast<uint32_t>(bits), 4);
  for (std::size_t i = 0; i < palette.size(); ++i) Put(f, 54 + 4 * i, palette[i], 4);
  return f;
}
}  // namespace bmp_detail

// A one-bit file of `rows`. With `white_first` the palette is white, black (black pixels are
// bits of 1); else black, white.
inline std::string MonochromeBmp(const Picture& rows, bool white_first = false) {
  const auto width = static_cast<int32_t>(rows.at(0).size());
  const auto height = static_cast<int32_t>(rows.size());
  const std::size_t stride = (static_cast<std::size_t>(width) + 31) / 32 * 4;
  std::string bits(stride * static_cast<std::size_t>(height), '\0');
  for (int32_t y = 0; y < height; ++y) {
    const std::size_t stored = static_cast<std::size_t>(height - 1 - y) * stride;
    for (int32_t x = 0; x < width; ++x) {
      const bool black = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == '#';
      if (black == white_first) bits[stored + static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
    }
  }
  const std::vector<uint32_t> palette =
      white_first ? std::vector<uint32_t>{0xFFFFFF, 0x000000} : std::vector<uint32_t>{0x000000, 0xFFFFFF};
  return bmp_detail::Headers(width, height, 1, palette, bits.size()) + bits;
}

// A white 24-bit file.
inline std::string ColourBmp(int32_t width, int32_t height) {
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  const std::string bits(stride * static_cast<std::size_t>(height), '\xff');
  return bmp_detail::Headers(width, height, 24, {}, bits.size()) + bits;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace sim::testing

#include "platform/gdi/bmp_reader.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace platform::gdi {

namespace {

constexpr uint64_t kFileHeaderSize = 14;
constexpr uint64_t kInfoHeaderSize = 40;  // the smallest header with the fields read here
constexpr uint64_t kPaletteEntrySize = 4;

uint32_t u32(std::span<const uint8_t> file, uint64_t at) {
  return static_cast<uint32_t>(file[at]) | static_cast<uint32_t>(file[at + 1]) << 8 |
         static_cast<uint32_t>(file[at + 2]) << 16 | static_cast<uint32_t>(file[at + 3]) << 24;
}
uint16_t u16(std::span<const uint8_t> file, uint64_t at) { return static_cast<uint16_t>(file[at] | file[at + 1] << 8); }
int32_t i32(std::span<const uint8_t> file, uint64_t at) { return static_cast<int32_t>(u32(file, at)); }

struct Rgb {
  uint8_t blue, green, red;
  bool operator==(const Rgb&) const = default;
  bool black() const { return blue == 0 && green == 0 && red == 0; }
};
Rgb palette_entry(std::span<const uint8_t> file, uint64_t at) { return {file[at], file[at + 1], file[at + 2]}; }

BmpFile fail(BmpResult result) { return {result, std::nullopt}; }

}  // namespace

bool is_format_error(BmpResult result) {
  return result != BmpResult::kOk && result != BmpResult::kCannotOpen && result != BmpResult::kNoMemory;
}

BmpFile read_bmp(std::span<const uint8_t> file) {
  const uint64_t size = file.size();
  if (size < 2 || file[0] != 'B' || file[1] != 'M') return fail(BmpResult::kNotBmp);
  if (size < kFileHeaderSize + 4) return fail(BmpResult::kBadHeader);
  const uint64_t bits_offset = u32(file, 10);
  const uint64_t header_size = u32(file, kFileHeaderSize);
  if (header_size < kInfoHeaderSize || kFileHeaderSize + header_size > size) return fail(BmpResult::kBadHeader);

  constexpr uint64_t h = kFileHeaderSize;
  const int32_t width = i32(file, h + 4);
  const int32_t height = i32(file, h + 8);
  const uint16_t planes = u16(file, h + 12);
  const uint16_t depth = u16(file, h + 14);
  const uint32_t compression = u32(file, h + 16);
  uint64_t image_size = u32(file, h + 20);
  const uint64_t colours = u32(file, h + 32);

  if (planes != 1 || depth != 1) return fail(BmpResult::kNotMonochrome);
  if (compression != 0) return fail(BmpResult::kCompressed);
  // INT32_MIN has no positive height.
  if (width <= 0 || height == 0 || height == INT32_MIN) return fail(BmpResult::kBadSize);

  // The palette follows the headers; with no count given a one-bit file has two entries.
  const uint64_t palette_at = kFileHeaderSize + header_size;
  const uint64_t entries = colours == 0 ? 2 : colours;
  const uint64_t palette_end = palette_at + entries * kPaletteEntrySize;
  if (palette_end > size || bits_offset < palette_end) return fail(BmpResult::kBadHeader);
  if (entries < 2) return fail(BmpResult::kBadPalette);
  const Rgb first = palette_entry(file, palette_at);
  const Rgb second = palette_entry(file, palette_at + kPaletteEntrySize);
  if (first == second || (!first.black() && !second.black())) return fail(BmpResult::kBadPalette);

  if (bits_offset > size) return fail(BmpResult::kBadImageBounds);
  if (image_size == 0) {
    // Writers may leave the size out of uncompressed files: the bits then run to the file's end.
    if (size <= bits_offset) return fail(BmpResult::kBadImageBounds);
    image_size = size - bits_offset;
  }
  if (image_size > size - bits_offset) return fail(BmpResult::kBadImageBounds);
  const uint64_t rows = static_cast<uint64_t>(std::llabs(int64_t{height}));
  const uint64_t file_stride = (static_cast<uint64_t>(width) + 31) / 32 * 4;
  if (file_stride * rows > image_size) return fail(BmpResult::kBadImageBounds);

  auto bitmap = Bitmap::create(width, static_cast<int>(rows));
  if (!bitmap) return fail(BmpResult::kNoMemory);
  // A set bit must be white in the result: with black as entry 1 every bit flips.
  const bool invert = !first.black();
  std::vector<uint8_t> row(static_cast<size_t>(bitmap->stride()));
  for (uint64_t r = 0; r < rows; ++r) {
    const uint8_t* stored = file.data() + bits_offset + r * file_stride;
    for (size_t i = 0; i < row.size(); ++i) row[i] = invert ? static_cast<uint8_t>(~stored[i]) : stored[i];
    // A positive height stores the bottom row first.
    const uint64_t y = height < 0 ? r : rows - 1 - r;
    bitmap->write_row(static_cast<int>(y), row);
  }
  return {BmpResult::kOk, std::move(bitmap)};
}

}  // namespace platform::gdi

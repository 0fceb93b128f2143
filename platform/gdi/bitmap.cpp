#include "platform/gdi/bitmap.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

namespace platform::gdi {

namespace {

uint8_t mask_of(int x) { return static_cast<uint8_t>(0x80u >> (x % 8)); }

// The source pixels [lo, hi) of an axis that overlap target pixel `i` of `target` pixels mapped
// onto `source` pixels starting at `origin`.
struct Span {
  int64_t lo;
  int64_t hi;
};
Span overlapping(int64_t i, int64_t source, int64_t target, int64_t origin) {
  const int64_t lo = i * source / target;
  const int64_t hi = ((i + 1) * source + target - 1) / target;
  return {origin + lo, origin + std::max(hi, lo + 1)};
}

}  // namespace

std::optional<Bitmap> Bitmap::create(int width, int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  const auto size = static_cast<uint64_t>(stride_for(width)) * static_cast<uint64_t>(height);
  if (size > std::numeric_limits<size_t>::max()) return std::nullopt;
  try {
    return Bitmap(width, height, std::vector<uint8_t>(static_cast<size_t>(size), 0));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

Pixel Bitmap::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return Pixel::kWhite;
  const size_t at = static_cast<size_t>(y) * stride_ + x / 8;
  return (bits_[at] & mask_of(x)) ? Pixel::kWhite : Pixel::kBlack;
}

void Bitmap::set_pixel(int x, int y, Pixel value) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  uint8_t& byte = bits_[static_cast<size_t>(y) * stride_ + x / 8];
  if (value == Pixel::kWhite) {
    byte = static_cast<uint8_t>(byte | mask_of(x));
  } else {
    byte = static_cast<uint8_t>(byte & ~mask_of(x));
  }
}

void Bitmap::write_row(int y, std::span<const uint8_t> row) {
  if (y < 0 || y >= height_) return;
  uint8_t* target = bits_.data() + static_cast<size_t>(y) * stride_;
  const size_t n = std::min(row.size(), static_cast<size_t>(stride_));
  std::copy_n(row.begin(), n, target);
  std::fill(target + n, target + stride_, uint8_t{0});
  clear_padding(y);
}

void Bitmap::fill_white() {
  std::fill(bits_.begin(), bits_.end(), uint8_t{0xFF});
  clear_padding();
}

void Bitmap::invert() {
  for (uint8_t& byte : bits_) byte = static_cast<uint8_t>(~byte);
  clear_padding();
}

void Bitmap::clear_padding() {
  for (int y = 0; y < height_; ++y) clear_padding(y);
}

void Bitmap::clear_padding(int y) {
  const int used = width_ / 8;  // whole bytes inside the width
  const int tail_bits = width_ % 8;
  uint8_t* row = bits_.data() + static_cast<size_t>(y) * stride_;
  int first_clear = used;
  if (tail_bits != 0) {
    row[used] = static_cast<uint8_t>(row[used] & (0xFF00u >> tail_bits));
    first_clear = used + 1;
  }
  std::fill(row + first_clear, row + stride_, uint8_t{0});
}

bool Bitmap::stretch_from(const Bitmap& source, Rect from, Rect to) {
  if (&source == this) return false;
  if (from.width <= 0 || from.height <= 0 || to.width <= 0 || to.height <= 0) return false;
  if (from.x < 0 || from.y < 0 || from.x > source.width_ - from.width || from.y > source.height_ - from.height) {
    return false;
  }
  const int64_t x_begin = std::max<int64_t>(to.x, 0);
  const int64_t x_end = std::min<int64_t>(int64_t{to.x} + to.width, width_);
  const int64_t y_begin = std::max<int64_t>(to.y, 0);
  const int64_t y_end = std::min<int64_t>(int64_t{to.y} + to.height, height_);
  if (x_begin >= x_end || y_begin >= y_end) return true;

  // Black is 0, so ANDing the source rows that meet one target row leaves a 0 wherever any of
  // them is black; the columns are then reduced the same way, pixel by pixel.
  std::vector<uint8_t> merged(static_cast<size_t>(source.stride_));
  for (int64_t y = y_begin; y < y_end; ++y) {
    const Span rows = overlapping(y - to.y, from.height, to.height, from.y);
    std::fill(merged.begin(), merged.end(), uint8_t{0xFF});
    for (int64_t sy = rows.lo; sy < rows.hi; ++sy) {
      const uint8_t* row = source.bits_.data() + static_cast<size_t>(sy) * source.stride_;
      for (size_t i = 0; i < merged.size(); ++i) merged[i] &= row[i];
    }
    for (int64_t x = x_begin; x < x_end; ++x) {
      const Span columns = overlapping(x - to.x, from.width, to.width, from.x);
      Pixel value = Pixel::kWhite;
      for (int64_t sx = columns.lo; sx < columns.hi; ++sx) {
        if ((merged[static_cast<size_t>(sx / 8)] & mask_of(static_cast<int>(sx))) == 0) {
          value = Pixel::kBlack;
          break;
        }
      }
      set_pixel(static_cast<int>(x), static_cast<int>(y), value);
    }
  }
  return true;
}

}  // namespace platform::gdi

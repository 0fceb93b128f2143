// Monochrome bitmaps: the drawing surface of the printers' bitmap and text-line conversions.
//
// The layout is the one the printers read back and hand to their converters: rows top first,
// each row of whole 16-bit words (2 x ceil(width / 16) bytes), the leftmost pixel in the high bit
// of the row's first byte. A bit of 1 is white and 0 is black, so the usual sequence is: fill
// white, draw black, invert, and a set bit is then a printed dot. Bits past the width of a row are
// kept 0 by every operation, so two bitmaps of the same picture have the same bits.
//
// A new bitmap is black. The class knows no device and no file format.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::gdi {

enum class Pixel : uint8_t { kBlack = 0, kWhite = 1 };

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class Bitmap {
 public:
  // A black bitmap of `width` x `height` pixels; nullopt when a side is not positive or the
  // memory cannot be had.
  static std::optional<Bitmap> create(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  // Bytes per row: whole 16-bit words.
  int stride() const { return stride_; }
  static int stride_for(int width) { return (width + 15) / 16 * 2; }

  // The bits, stride() x height() bytes, top row first.
  std::span<const uint8_t> bits() const { return bits_; }

  // Outside the bitmap a pixel reads white and a write is dropped.
  Pixel pixel(int x, int y) const;
  void set_pixel(int x, int y, Pixel value);

  // Copies `row` (MSB-first pixels, at most stride() bytes used) into row `y`; the bits past the
  // width are cleared. A row outside the bitmap is ignored.
  void write_row(int y, std::span<const uint8_t> row);

  void fill_white();
  // Every pixel turns to the other colour.
  void invert();

  // Stretches the `from` part of `source` onto the `to` part of this bitmap, as black on white:
  // a target pixel is black when any source pixel that overlaps it is black, so that no dark
  // line is lost where the picture shrinks; growing repeats the pixels. `to` is clipped to this
  // bitmap; `from` must lie inside `source` and both must have positive sides (else false and
  // nothing is drawn). `source` is another bitmap than this one.
  bool stretch_from(const Bitmap& source, Rect from, Rect to);

 private:
  Bitmap(int width, int height, std::vector<uint8_t> bits)
      : width_(width), height_(height), stride_(stride_for(width)), bits_(std::move(bits)) {}
  // Clears the bits past the width in every row, or in row `y`.
  void clear_padding();
  void clear_padding(int y);

  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  std::vector<uint8_t> bits_;
};

}  // namespace platform::gdi

// Reading Windows bitmap files (.bmp) of one bit per pixel into a Bitmap.
//
// Bitmap files come from outside, so every header field is checked against the bytes actually
// present before anything is read through it: the information header, the palette and the image
// bits must lie inside the file, the bits after the headers and palette; the rows (4-byte aligned,
// as the format lays them out) must fit in the image size and the image in the file. Nothing is
// decompressed and nothing but one bit per pixel is taken: colour files are refused, not reduced.
//
// The result is upright (top row first) whichever way the file stores its rows, is exactly the
// file's width, and is black where the file's pixel is the black palette entry; the other entry
// is white. A usable file's palette has two different entries, one of them black.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/gdi/bitmap.h"

namespace platform::gdi {

enum class BmpResult {
  kOk,
  kCannotOpen,  // the file does not exist or cannot be opened for reading (or is no regular file)
  kNoMemory,    // the file or the bitmap does not fit in memory
  // The file is not a usable monochrome bitmap:
  kShortRead,       // reading stopped before the end the file had when it was opened
  kNotBmp,          // no "BM" signature
  kBadHeader,       // headers or palette cut off, of an unknown size, or overlapping the bits
  kNotMonochrome,   // not one plane of one bit per pixel
  kCompressed,      // any compression
  kBadSize,         // a width that is not positive or a height of 0
  kBadPalette,      // fewer than two entries, two equal ones, or neither of them black
  kBadImageBounds,  // the rows do not fit in the image size, or the image not in the file
};

// True for the results that mean "not a usable monochrome bitmap".
bool is_format_error(BmpResult result);

struct BmpFile {
  BmpResult result = BmpResult::kOk;
  std::optional<Bitmap> bitmap;  // set exactly when result is kOk
  explicit operator bool() const { return result == BmpResult::kOk; }
};

// Reads the file at `path` whole, then decodes it as read_bmp does.
BmpFile read_bmp_file(const std::string& path);

// Decodes the bytes of a whole bitmap file.
BmpFile read_bmp(std::span<const uint8_t> file);

}  // namespace platform::gdi

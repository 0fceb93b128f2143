// The printer's bitmaps: a monochrome bitmap file loaded and scaled into a one-bit raster as wide
// as the station, the raster turned into the print head's dot columns, and the packets that store
// a bitmap in one of the printer's bitmap slots or print it straight away on a dot-impact printer.
//
// Raster: rows top first, each of whole 16-bit words, the leftmost dot in the high bit; a set bit
// is a dot. Dot columns: a band is a strip of 8 rows (thermal) or 6 rows (dot-impact bitmaps),
// one byte a column, left to right; in 8-dot bands bit 0 is the top row and bit 7 the bottom, in
// 6-dot bands bit 1 the top and bit 6 the bottom. Bands follow each other from the top.
//
// Slot download packet: byte 0 n + 6 (n data bytes), byte 1 0, the command (thermal: 0xC8, the
// last packet 0xD0; dot impact: 0xD0), n + 2, the packet number from 1 (thermal: plus the slot
// times 64), the height in dots (thermal, low byte) or the number of 6-dot bands (dot impact), the
// data and a check byte. Thermal packets carry up to 240 bytes, at most 51 of them; dot-impact
// packets up to 200 bytes, at most 16.
//
// Raster row block: 0 (no frame), the station byte, one band as wide as the station's line in
// dots (300 counted as 400), the last one padded with zero bytes; the block {0, 0} ends the
// raster.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/bitmap.h"

namespace opos::tqprtso {

inline constexpr uint8_t kCmdBitmapPart = 0xC8;
inline constexpr uint8_t kCmdBitmapEnd = 0xD0;

// What the conversion is for.
inline constexpr int32_t kBitmapForPrint = 0;  // PrintBitmap
inline constexpr int32_t kBitmapForSlot = 1;   // SetBitmap

// The band heights of RasterToColumns.
inline constexpr int32_t kSixDotBands = 0;
inline constexpr int32_t kEightDotBands = 1;

// The most raster bytes a conversion makes: far more than any receipt or slip holds (a
// full-width dot-impact bitmap of over a hundred metres), and no more, so that a small file with
// a large scale cannot ask for gigabytes.
inline constexpr int64_t kMaxRasterBytes = int64_t{16} << 20;

// A raster's description: its width in dots, its height in rows and its bytes per row.
struct BitmapInfo {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t WidthBytes = 0;
};

// A result code and, after 114, its extended code.
struct BitmapResult {
  int32_t Code = 0;
  int32_t Extended = 0;
  bool operator==(const BitmapResult&) const = default;
};

// The monochrome bitmap file `file` into `bitmap` (upright, black where the file is black) and
// its size into `info`: 0, 109 (the file cannot be opened), 111 (no memory), or 114/207 (not a
// usable monochrome bitmap).
BitmapResult LoadBmpFile(const std::string& file, std::optional<platform::gdi::Bitmap>& bitmap, BitmapInfo& info);

struct BitmapRequest {
  std::string FileName;
  int32_t Width = 0;      // dots, or kBmAsIs
  int32_t Alignment = 0;  // kAlignLeft, kAlignCenter, kAlignRight, or a position in map units
  int32_t Mode = kBitmapForPrint;
  int32_t PrinterKind = 0;
  int32_t MapMode = 1;
};

// The bitmap file of `request`, loaded, scaled and placed into a raster of the station's width.
// `info` in: Width the station's line width in dots, Height the raster's first height; out: the
// raster's width (on a dot-impact printer a line of 300 dots is a raster of 400), height and bytes
// per row. Results: 0, 106 (a position past the right edge), 109, 111 (no memory, or a raster
// beyond kMaxRasterBytes), 114/206 (an as-is bitmap wider than the station), 114/207.
BitmapResult DoTqBMPConvert(const BitmapRequest& request, BitmapInfo& info, std::vector<uint8_t>& raster);

// The raster of `width` x `height` dots into its dot columns in bands of 8 (kEightDotBands) or 6
// (kSixDotBands) rows, the last band holding the rows left: `out` gets width x bands bytes. 0, or
// 111 for another mode or a raster shorter than its size says.
int32_t RasterToColumns(int32_t width, int32_t height, int32_t mode, std::span<const uint8_t> raster,
                        std::vector<uint8_t>& out);

// In each of `bands` bands of `width` columns, every column keeps only the dots that the column
// before it (as already reduced) does not have: the head never fires one pin in two neighbouring
// columns.
void RemoveAdjacentDots(int32_t width, int32_t bands, std::span<uint8_t> buffer);

using BitmapPackets = std::vector<std::vector<uint8_t>>;

// The slot download packets of `data` (thermal: the raster; dot impact: its 6-dot bands) into
// `packets`: 0, or 111 when the data needs more packets than a slot takes or the memory fails.
int32_t BitmapDownloadPackets(int32_t printer_kind, int32_t slot, std::span<const uint8_t> data, const BitmapInfo& info,
                              BitmapPackets& packets);

// The length of a raster row block's band on a line of `line_width` dots: 300 counts as 400.
int32_t RasterRowWidth(int32_t line_width);

// The bands of `data`, `row_width` bytes each, appended to `list` as raster row blocks of
// `station_byte`, then the end block: 0, or 111 when the memory fails (the list is then emptied).
int32_t AppendRasterRows(uint8_t station_byte, std::span<const uint8_t> data, int32_t row_width, BitmapPackets& list);

}  // namespace opos::tqprtso

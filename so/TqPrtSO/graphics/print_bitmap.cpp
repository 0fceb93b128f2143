#include "so/TqPrtSO/graphics/print_bitmap.h"

#include <algorithm>
#include <limits>
#include <new>

#include "opos/opos.h"
#include "opos/pos_printer.h"
#include "platform/gdi/bmp_reader.h"
#include "so/TqPrtSO/settings/map_mode.h"

namespace opos::tqprtso {

namespace gdi = platform::gdi;

namespace {

constexpr int32_t kThermalHeightLimit = 255;
constexpr int32_t kDotSlotHeightLimit = 48;
constexpr int32_t kThermalHeightStep = 5;
constexpr int32_t kDotHeightStep = 6;

constexpr std::size_t kThermalPacketData = 240;
constexpr std::size_t kThermalMaxPackets = 51;
constexpr std::size_t kDotPacketData = 200;
constexpr std::size_t kDotMaxPackets = 16;

constexpr BitmapResult kBadFormat{kExtended, ptr::kExtBadFormat};

int64_t RoundUp(int64_t value, int64_t step) { return (value + step - 1) / step * step; }

}  // namespace

BitmapResult LoadBmpFile(const std::string& file, std::optional<gdi::Bitmap>& bitmap, BitmapInfo& info) {
  gdi::BmpFile loaded = gdi::read_bmp_file(file);
  switch (loaded.result) {
    case gdi::BmpResult::kOk:
      break;
    case gdi::BmpResult::kCannotOpen:
      return {kNoExist, 0};
    case gdi::BmpResult::kNoMemory:
      return {kFailure, 0};
    default:
      return kBadFormat;
  }
  bitmap = std::move(loaded.bitmap);
  info.Width = bitmap->width();
  info.Height = bitmap->height();
  info.WidthBytes = bitmap->stride();
  return {};
}

BitmapResult DoTqBMPConvert(const BitmapRequest& request, BitmapInfo& info, std::vector<uint8_t>& raster) {
  std::optional<gdi::Bitmap> source;
  BitmapInfo file{};
  if (const BitmapResult r = LoadBmpFile(request.FileName, source, file); r.Code != kSuccess) return r;

  const bool thermal = request.PrinterKind == kThermal;
  const int64_t line_width = info.Width;
  const int64_t initial = info.Height;
  const int64_t step = thermal ? kThermalHeightStep : kDotHeightStep;
  // PrintBitmap on a dot-impact printer has no height limit of its own; the raster's size limit
  // holds it instead.
  const int64_t limit = thermal                          ? kThermalHeightLimit
                        : request.Mode == kBitmapForSlot ? kDotSlotHeightLimit
                                                         : std::numeric_limits<int32_t>::max();
  const int64_t source_width = file.Width;
  const int64_t source_height = file.Height;

  int64_t raster_height = initial;
  int64_t target_width = 0, target_height = 0, source_rows = source_height;
  if (request.Width == ptr::kBmAsIs) {
    if (source_width > line_width) return {kExtended, ptr::kExtTooBig};
    target_width = source_width;
    target_height = source_height;
    if (source_height > limit) {
      // Only the top rows fit.
      raster_height = target_height = source_rows = limit;
    } else if (source_height > initial) {
      raster_height = RoundUp(source_height, step);
    }
  } else {
    if (request.Width <= 0) return {kIllegal, 0};
    target_width = std::min<int64_t>(request.Width, line_width);
    if (target_width <= 0) return {kIllegal, 0};
    const int64_t ratio = std::max<int64_t>(source_width * 10000 / target_width, 1);
    target_height = std::max<int64_t>(source_height * 10000 / ratio, 1);
    if (target_height > initial) {
      if (target_height > limit) {
        raster_height = target_height = limit;
        source_rows = std::clamp<int64_t>(limit * ratio / 10000, 1, source_height);
      } else {
        raster_height = RoundUp(target_height, step);
      }
    }
  }

  int64_t x = 0;
  switch (request.Alignment) {
    case ptr::kAlignLeft:
      x = 0;
      break;
    case ptr::kAlignCenter:
      x = (line_width - target_width) / 2;
      break;
    case ptr::kAlignRight:
      x = line_width - target_width;
      break;
    default:
      if (request.Alignment < 0) return {kIllegal, 0};
      x = MapUnitsToDots(request.MapMode, request.PrinterKind, false, request.Alignment);
      if (x + target_width > line_width) return {kIllegal, 0};
      break;
  }

  // The dot-impact head takes a row of 300 dots as one of 400.
  const int64_t raster_width = !thermal && line_width == 300 ? 400 : line_width;
  if (raster_width <= 0 || raster_height <= 0) return {kFailure, 0};
  if ((raster_width + 15) / 16 * 2 * raster_height > kMaxRasterBytes) return {kFailure, 0};

  auto canvas = gdi::Bitmap::create(static_cast<int>(raster_width), static_cast<int>(raster_height));
  if (!canvas) return {kFailure, 0};
  canvas->fill_white();
  const gdi::Rect from{0, 0, static_cast<int>(source_width), static_cast<int>(source_rows)};
  const gdi::Rect to{static_cast<int>(x), 0, static_cast<int>(target_width), static_cast<int>(target_height)};
  if (!canvas->stretch_from(*source, from, to)) return kBadFormat;
  canvas->invert();
  try {
    raster.assign(canvas->bits().begin(), canvas->bits().end());
  } catch (const std::bad_alloc&) {
    raster.clear();
    return {kFailure, 0};
  }
  info.Width = canvas->width();
  info.Height = canvas->height();
  info.WidthBytes = canvas->stride();
  return {};
}

int32_t RasterToColumns(int32_t width, int32_t height, int32_t mode, std::span<const uint8_t> raster,
                        std::vector<uint8_t>& out) {
  if (mode != kSixDotBands && mode != kEightDotBands) return kFailure;
  if (width < 0 || height < 0) return kFailure;
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t stride = gdi::Bitmap::stride_for(width);
  if (raster.size() / std::max<std::size_t>(stride, 1) < static_cast<std::size_t>(height)) return kFailure;
  const int band = mode == kEightDotBands ? 8 : 6;
  const int top_bit = mode == kEightDotBands ? 0 : 1;
  const std::size_t bands = (static_cast<std::size_t>(height) + band - 1) / band;
  try {
    out.assign(w * bands, 0);
  } catch (const std::bad_alloc&) {
    out.clear();
    return kFailure;
  }
  for (std::size_t b = 0; b < bands; ++b) {
    uint8_t* column = out.data() + b * w;
    for (int r = 0; r < band; ++r) {
      const std::size_t y = b * band + static_cast<std::size_t>(r);
      if (y >= static_cast<std::size_t>(height)) break;
      const uint8_t* row = raster.data() + y * stride;
      const auto bit = static_cast<uint8_t>(1u << (r + top_bit));
      for (std::size_t x = 0; x < w; ++x)
        if (row[x / 8] & (0x80u >> (x % 8))) column[x] |= bit;
    }
  }
  return kSuccess;
}

void RemoveAdjacentDots(int32_t width, int32_t bands, std::span<uint8_t> buffer) {
  if (width <= 0 || bands <= 0) return;
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t n = std::min(static_cast<std::size_t>(bands), buffer.size() / w);
  for (std::size_t b = 0; b < n; ++b) {
    uint8_t* column = buffer.data() + b * w;
    for (std::size_t x = 1; x < w; ++x) column[x] = static_cast<uint8_t>(column[x] & ~column[x - 1]);
  }
}

int32_t BitmapDownloadPackets(int32_t printer_kind, int32_t slot, std::span<const uint8_t> data, const BitmapInfo& info,
                              BitmapPackets& packets) {
  const bool thermal = printer_kind == kThermal;
  const std::size_t per_packet = thermal ? kThermalPacketData : kDotPacketData;
  const std::size_t most = thermal ? kThermalMaxPackets : kDotMaxPackets;
  if (data.empty()) return kIllegal;
  const std::size_t count = (data.size() + per_packet - 1) / per_packet;
  if (count > most) return kFailure;
  const uint8_t size_byte =
      thermal ? static_cast<uint8_t>(info.Height & 0xFF) : static_cast<uint8_t>((info.Height + 5) / 6);
  try {
    BitmapPackets built;
    built.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t begin = i * per_packet;
      const std::size_t n = std::min(per_packet, data.size() - begin);
      const bool last = i + 1 == count;
      const uint8_t command = thermal && !last ? kCmdBitmapPart : kCmdBitmapEnd;
      const auto number = static_cast<uint8_t>(i + 1 + (thermal ? static_cast<std::size_t>(slot) * 64 : 0));
      std::vector<uint8_t> p{static_cast<uint8_t>(n + 6), 0, command, static_cast<uint8_t>(n + 2), number, size_byte};
      p.insert(p.end(), data.begin() + static_cast<std::ptrdiff_t>(begin),
               data.begin() + static_cast<std::ptrdiff_t>(begin + n));
      p.push_back(0);
      built.push_back(std::move(p));
    }
    packets = std::move(built);
  } catch (const std::bad_alloc&) {
    return kFailure;
  }
  return kSuccess;
}

int32_t RasterRowWidth(int32_t line_width) { return line_width == 300 ? 400 : line_width; }

int32_t AppendRasterRows(uint8_t station_byte, std::span<const uint8_t> data, int32_t row_width, BitmapPackets& list) {
  if (row_width <= 0) {
    list.clear();
    return kFailure;
  }
  const std::size_t w = static_cast<std::size_t>(row_width);
  try {
    for (std::size_t at = 0; at < data.size(); at += w) {
      std::vector<uint8_t> block;
      block.reserve(w + 2);
      block.push_back(0);
      block.push_back(station_byte);
      const std::size_t n = std::min(w, data.size() - at);
      block.insert(block.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
      block.resize(w + 2, 0);
      list.push_back(std::move(block));
    }
    list.push_back({0, 0});
  } catch (const std::bad_alloc&) {
    list.clear();
    return kFailure;
  }
  return kSuccess;
}

}  // namespace opos::tqprtso

// CPOSPrinter: bitmaps. PrintBitmap prints a monochrome BMP file with GS v 0; SetBitmap stores one
// in the printer's non-volatile graphics (GS 8 L, key "L" and the slot's digit) for ESC|#B, and
// keeps its size and place in slot n and in the record "Bitmap_<n>". Files come from outside: both
// ways of reading one go through the platform's checked BMP reader, which reads the whole file
// and trusts no header field it has not measured against the bytes there.
#include <algorithm>
#include <cstdio>

#include "opos/opos.h"
#include "opos/pos_printer.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/bmp_reader.h"
#include "platform/registry/reg_uty.h"
#include "so/TqUPrt1SO/messages.h"
#include "so/TqUPrt1SO/printer.h"

namespace opos::tquprt1so {

using namespace opos::ptr;
namespace gdi = platform::gdi;
namespace preg = platform::registry;

namespace {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

constexpr int32_t kExtTooBig = 206, kExtBadFormat = 207;
constexpr int32_t kMaxStoredHeight = 864;

// The reader's refusal as a result code (114 with its extended code, 109, 111).
int32_t ReadFailure(gdi::BmpResult result, int32_t& extended) {
  extended = 0;
  if (result == gdi::BmpResult::kCannotOpen) return kNoExist;
  if (result == gdi::BmpResult::kNoMemory) return kFailure;
  extended = kExtBadFormat;
  return kExtended;
}

// Rows of (width + 7) / 8 bytes, a set bit a printed dot, from the platform's bitmap (0 black).
std::string RasterOf(const gdi::Bitmap& bitmap, bool black_is_zero) {
  const int row = (bitmap.width() + 7) / 8;
  std::string out(static_cast<std::size_t>(row) * bitmap.height(), '\0');
  const auto bits = bitmap.bits();
  for (int y = 0; y < bitmap.height(); ++y)
    for (int x = 0; x < row; ++x) {
      uint8_t b = bits[static_cast<std::size_t>(y) * bitmap.stride() + x];
      if (black_is_zero) b = static_cast<uint8_t>(~b);
      // Pixels past the width stay blank.
      const int valid = std::min(8, bitmap.width() - 8 * x);
      b = static_cast<uint8_t>(b & (0xFF << (8 - valid)));
      out[static_cast<std::size_t>(y) * row + x] = static_cast<char>(b);
    }
  return out;
}

}  // namespace

int32_t CPOSPrinter::CheckBitmapCapability(int32_t station) const {
  return station == kReceipt && caps_[pidx::ptr::CapRecBitmap - 8501] ? kSuccess : kIllegal;
}

int32_t CPOSPrinter::LoadImage(const std::string& path, int32_t width, bool height_check, Image& image) {
  result_code_extended_ = 0;
  const bool full = rec_letter_quality_ != 0;
  gdi::BmpFile file = gdi::read_bmp_file(path);
  int32_t extended = 0;
  if (!file) {
    const int32_t rc = ReadFailure(file.result, extended);
    result_code_extended_ = extended;
    return rc;
  }
  const gdi::Bitmap& source = *file.bitmap;
  const int32_t line_width = rec_line_width_;
  image = Image{};
  image.full_size = full;
  if (width == kBmAsIs) {
    // As the file is: its rows must fit the paper, at twice the size without letter quality.
    const int64_t file_row = (static_cast<int64_t>(source.width()) + 31) / 32 * 4;
    const bool too_big = file_row > (line_width + 31) / 32 * 4 || (!full && source.width() > line_width / 2) ||
                         (height_check && source.height() > kMaxStoredHeight);
    if (too_big) {
      result_code_extended_ = kExtTooBig;
      return kExtended;
    }
    image.width = source.width();
    image.height = source.height();
    image.data = RasterOf(source, true);
    return kSuccess;
  }
  // Drawn at the asked width (half of it without letter quality); dark wins where it shrinks.
  const int32_t target_width = full ? width : width / 2;
  const int64_t target_height = static_cast<int64_t>(source.height()) * target_width / source.width();
  if (height_check && target_height > kMaxStoredHeight) {
    result_code_extended_ = kExtTooBig;
    return kExtended;
  }
  if (target_width <= 0 || target_height <= 0 || target_height > 65535) {
    result_code_extended_ = target_height > 65535 ? kExtTooBig : kExtBadFormat;
    return kExtended;
  }
  std::optional<gdi::Bitmap> target = gdi::Bitmap::create(target_width, static_cast<int>(target_height));
  if (!target) return kFailure;
  target->fill_white();
  if (!target->stretch_from(source, {0, 0, source.width(), source.height()},
                            {0, 0, target_width, static_cast<int>(target_height)})) {
    result_code_extended_ = kExtBadFormat;
    return kExtended;
  }
  target->invert();  // a set bit is a black dot
  image.width = target_width;
  image.height = static_cast<int32_t>(target_height);
  image.data = RasterOf(*target, false);
  return kSuccess;
}

void CPOSPrinter::PackImage(Image& image) {
  // Whole bands of eight rows; the added rows stay blank at the end.
  const int32_t rounded = (image.height + 7) / 8 * 8;
  const std::size_t row = static_cast<std::size_t>(image.width + 7) / 8;
  image.data.resize(row * rounded, '\0');
  image.height = rounded;
}

void CPOSPrinter::ReportBitmapFailure(int32_t rc, const std::string& file) {
  const int32_t extended = result_code_extended_;
  if (rc == kNoExist || (rc == kExtended && (extended == kExtTooBig || extended == kExtBadFormat))) {
    const std::vector<std::string> strings{file};
    ReportEvent(rc, extended, nullptr, &strings);
  }
}

int32_t CPOSPrinter::PrepareBitmap(const BStr& file, int32_t width, int32_t alignment, bool height_check, Image& image,
                                   std::string& path) {
  if (alignment < -3) return kIllegal;
  int32_t dots = kBmAsIs;
  if (width != kBmAsIs) {
    dots = UnitsToDots(map_mode_, width);
    if (width <= 0 || dots <= 0 || dots > rec_line_width_) return kIllegal;
  }
  path = conv_.BstrToBytes(&file);
  if (const int32_t rc = LoadImage(path, dots, height_check, image); rc != kSuccess) {
    ReportBitmapFailure(rc, path);
    return rc;
  }
  const int32_t printed = image.full_size ? image.width : 2 * image.width;
  if (AlignmentOffset(rec_line_width_, printed, alignment, image.position) != kSuccess) return kIllegal;
  PackImage(image);
  return kSuccess;
}

int32_t CPOSPrinter::PrintBitmap(int32_t station, const BStr& file, int32_t width, int32_t alignment) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MPBm", 2, station, width);
  if (!CheckOutputState()) return Finish(result_code_, "mPBm");
  if (const int32_t rc = CheckReceiptReady(station); rc != kSuccess) return Finish(rc, "mPBm");
  if (const int32_t rc = CheckBitmapCapability(station); rc != kSuccess) return Finish(rc, "mPBm");
  if (!async_mode_)
    if (const int32_t rc = CheckPrinterStatus(station, kModeSync); rc != kSuccess) return Finish(rc, "mPBm");
  Image image;
  std::string path;
  if (const int32_t rc = PrepareBitmap(file, width, alignment, false, image, path); rc != kSuccess)
    return Finish(rc, "mPBm");
  const int32_t row = (image.width + 7) / 8;
  std::string out = Bytes({0x1B, 0x24, image.position & 0xFF, (image.position >> 8) & 0xFF, 0x1D, 0x76, 0x30,
                           image.full_size ? 0x30 : 0x33, row & 0xFF, (row >> 8) & 0xFF, image.height & 0xFF,
                           (image.height >> 8) & 0xFF});
  out += image.data;
  const bool queue = transaction_state_ == kTransaction;
  const int32_t kind = queue ? kModeTransaction : (async_mode_ ? kModeAsync : kModeSync);
  return Finish(QueueOrSend(kReceipt, out, kind, queue), "mPBm");
}

void CPOSPrinter::SaveBitmapSlot(int32_t number) {
  const BitmapSlot& slot = bitmaps_[number];
  char text[64] = "";
  if (slot.length != 0)
    std::snprintf(text, sizeof text, "%c,%04lX,%04lX,%04lX,%04lX", slot.letter_quality ? 'T' : 'F',
                  static_cast<unsigned long>(slot.width), static_cast<unsigned long>(slot.height),
                  static_cast<unsigned long>(slot.position), static_cast<unsigned long>(slot.length));
  preg::CRegUty key;
  if (key.Open(preg::local_machine(), device_key_ + "\\Receipt", preg::kKeyRead | preg::kKeyWrite) != 0) return;
  (void)key.WriteString("Bitmap_" + std::to_string(number), text);
}

int32_t CPOSPrinter::SetBitmap(int32_t number, int32_t station, const BStr& file, int32_t width, int32_t alignment) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MSBm", 2, number, station);
  if (!CheckOutputState()) return Finish(result_code_, "mSBm");
  if (const int32_t rc = CheckReceiptReady(station); rc != kSuccess && !(rc == kIllegal && station == kReceipt))
    return Finish(rc, "mSBm");
  if (const int32_t rc = CheckBitmapCapability(station); rc != kSuccess) return Finish(rc, "mSBm");
  if (number < 1 || number > 20 || alignment < -3) return Finish(kIllegal, "mSBm");
  if (state_ != kStateIdle || error_pending_ || error_delivering_) return Finish(kBusy, "mSBm");
  const char kc1 = station == kReceipt ? 'L' : 'J';
  const int kc2 = 0x30 + number;
  if (file.empty()) {
    bitmaps_[number] = BitmapSlot{};
    // The slot is gone whether or not the printer could delete its copy.
    (void)SendToPort(station, kModeSync, Bytes({0x1D, 0x28, 0x4C, 0x04, 0x00, 0x30, 0x42, kc1, kc2}), true, false);
    SaveBitmapSlot(number);
    stat_.IncrementCounter(gen2::kStatUnifiedPos, kStatNvramWriteCount);
    return Finish(kSuccess, "mSBm");
  }
  Image image;
  std::string path;
  if (const int32_t rc = PrepareBitmap(file, width, alignment, true, image, path); rc != kSuccess)
    return Finish(rc, "mSBm");
  BitmapSlot& slot = bitmaps_[number];
  slot.letter_quality = image.full_size;
  slot.width = image.width;
  slot.height = image.height;
  slot.position = image.position;
  slot.length = static_cast<int32_t>(image.data.size());
  const uint32_t p = static_cast<uint32_t>(image.data.size()) + 11;
  std::string out =
      Bytes({0x1D, 0x38, 0x4C, static_cast<int>(p & 0xFF), static_cast<int>((p >> 8) & 0xFF),
             static_cast<int>((p >> 16) & 0xFF), static_cast<int>(p >> 24), 0x30, 0x43, 0x30, kc1, kc2, 0x01,
             image.width & 0xFF, (image.width >> 8) & 0xFF, image.height & 0xFF, (image.height >> 8) & 0xFF, 0x31});
  out += image.data;
  // Storing takes the printer longer than a print: the Port Object waits as long as the setting.
  const int32_t command_timeout = po_.GetPropertyNumber(107), offline_timeout = po_.GetPropertyNumber(108);
  (void)po_.SetPropertyNumber(107, set_bitmap_timeout_);
  (void)po_.SetPropertyNumber(108, set_bitmap_timeout_);
  const int32_t rc = SendToPort(station, kModeSync, out, true, false);
  (void)po_.SetPropertyNumber(107, command_timeout);
  (void)po_.SetPropertyNumber(108, offline_timeout);
  if (rc != kSuccess) slot = BitmapSlot{};
  SaveBitmapSlot(number);
  if (rc == kSuccess) stat_.IncrementCounter(gen2::kStatUnifiedPos, kStatNvramWriteCount);
  return Finish(rc, "mSBm");
}

}  // namespace opos::tquprt1so

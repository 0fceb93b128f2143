// libFuzzer target for the bitmap-file reader: any bytes give a result, never a crash, and a
// bitmap only with kOk, of the size the headers claim and with its padding clear.
#include <cstdint>
#include <cstdlib>

#include "platform/gdi/bmp_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace gdi = platform::gdi;
  const auto read = gdi::read_bmp({data, size});
  if (static_cast<bool>(read.bitmap) != (read.result == gdi::BmpResult::kOk)) std::abort();
  if (!read.bitmap) return 0;
  const gdi::Bitmap& bitmap = *read.bitmap;
  if (bitmap.bits().size() != static_cast<size_t>(bitmap.stride()) * static_cast<size_t>(bitmap.height())) {
    std::abort();
  }
  // The image lies inside the input: no bitmap can be larger than the bytes it was read from.
  if (bitmap.bits().size() > size) std::abort();
  for (int y = 0; y < bitmap.height(); ++y) {
    for (int x = bitmap.width(); x < bitmap.stride() * 8; ++x) {
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(bitmap.stride()) + static_cast<size_t>(x / 8);
      if (bitmap.bits()[at] & (0x80 >> (x % 8))) std::abort();
    }
  }
  return 0;
}

// The AsianDot printer's double-byte mode: each line of text is drawn with a font into a raster
// 16 dots high, ten dots a byte, and sent as four image strips (the two 8-dot bands, each in two
// halves), with a line feed between the bands.
#include <algorithm>
#include <new>

#include "platform/codepage/codepage.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/text_renderer.h"
#include "so/TqPrtSO/graphics/print_bitmap.h"
#include "so/TqPrtSO/print/print_context.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso {

namespace gdi = platform::gdi;

namespace {

constexpr uint8_t kStripRaster = 0x02;

uint8_t StripStationBits(uint8_t station_byte) {
  switch (station_byte) {
    case kStationJournal:
      return 0x40;
    case kStationReceipt:
      return 0x20;
    case kStationSlip:
      return 0x80;
    case kStationJournalReceipt:
      return 0x60;
    default:
      return 0xC0;  // journal and slip
  }
}

// Widens each double-width character of the line in both bands: its image, drawn in one
// character's cells, is spread over twice their width.
void StretchDoubleWidth(std::span<const uint8_t> attributes, int32_t width, int32_t bands, std::span<uint8_t> columns) {
  const std::size_t w = static_cast<std::size_t>(width);
  for (std::size_t i = 0; i < attributes.size();) {
    const uint8_t a = attributes[i];
    if (!(a & kCellDoubleWide)) {
      ++i;
      continue;
    }
    const bool dbcs = a & kCellDbcs;
    const std::size_t x0 = i * gdi::kTextCellWidth;
    const std::size_t n = dbcs ? 19 : 9;
    for (int32_t b = 0; b < bands; ++b) {
      uint8_t* band = columns.data() + static_cast<std::size_t>(b) * w;
      for (std::size_t k = n; k >= 1; --k) {
        if (x0 + 2 * k < w) band[x0 + 2 * k] = static_cast<uint8_t>(band[x0 + k] | band[x0 + k - 1]);
        if (x0 + k < w) band[x0 + k] = 0;
      }
    }
    // The character's own bytes and the filler that its double width took.
    i += dbcs ? 4 : 2;
  }
}

}  // namespace

int32_t CPOSPrinter::RenderTextBitmap(const CPrintContext& c, int32_t width, std::vector<uint8_t>& bits) {
  auto bitmap = gdi::Bitmap::create(width, gdi::kTextLineHeight);
  if (!bitmap) return kFailure;
  const int32_t cs = character_set_;
  const uint32_t code_page =
      cs == 874 || cs == 932 || cs == 936 || cs == 949 ? static_cast<uint32_t>(cs) : platform::codepage::kCpOemCp;
  gdi::OpenedRenderer opened = gdi::TextRenderer::open(settings_.FontName, code_page);
  if (!opened) return kFailure;
  bitmap->fill_white();
  opened.renderer->draw_line(*bitmap, 0, 0,
                             std::string_view(reinterpret_cast<const char*>(c.Line->data()), c.Line->size()));
  bitmap->invert();
  try {
    bits.assign(bitmap->bits().begin(), bitmap->bits().end());
  } catch (const std::bad_alloc&) {
    return kFailure;
  }
  return kSuccess;
}

int32_t CPOSPrinter::RenderLineImage(CPrintContext& c, int32_t padding) {
  const uint8_t s = c.StationByte;
  int32_t line = s == kStationReceipt ? receipt_.LineWidth : s == kStationSlip ? slip_.LineWidth : journal_.LineWidth;
  const int32_t half = line / 2;
  if (line == 300) line = 400;
  const int32_t width = (line + 15) / 16 * 16;
  // A strip carries half the line and two bytes of its own in one packet.
  if (half <= 0 || static_cast<std::size_t>(half) + 2 > kMaxPacketData) return kFailure;

  std::vector<uint8_t> bits, columns;
  if (const int32_t rc = RenderTextBitmap(c, width, bits); rc != kSuccess) return rc;
  if (RasterToColumns(width, gdi::kTextLineHeight, kEightDotBands, bits, columns) != kSuccess) return kFailure;
  const std::span<const uint8_t> attributes(c.Overstrike->data(), std::min(c.Overstrike->size(), c.Line->size()));
  StretchDoubleWidth(attributes, width, 2, columns);
  RemoveAdjacentDots(width, 2, columns);

  // Both bands, moved right by the padding and cut to the line.
  const std::size_t kept = 2 * static_cast<std::size_t>(half);
  const std::size_t shift = static_cast<std::size_t>(std::max(padding, 0)) * gdi::kTextCellWidth;
  std::vector<uint8_t> packed(2 * kept, 0);
  for (std::size_t b = 0; b < 2; ++b)
    for (std::size_t x = shift; x < kept && x - shift < static_cast<std::size_t>(width); ++x)
      packed[b * kept + x] = columns[b * static_cast<std::size_t>(width) + x - shift];

  const uint8_t station_bits = StripStationBits(s);
  for (std::size_t strip = 0; strip < 4; ++strip) {
    std::vector<uint8_t> p;
    p.reserve(static_cast<std::size_t>(half) + 7);
    p.push_back(static_cast<uint8_t>(half + 6));
    p.push_back(0);
    p.push_back(cmd::kStripImage);
    p.push_back(static_cast<uint8_t>(half + 2));
    p.push_back(static_cast<uint8_t>(strip | station_bits));
    p.push_back(kStripRaster);
    const auto from = packed.begin() + static_cast<std::ptrdiff_t>(strip * static_cast<std::size_t>(half));
    p.insert(p.end(), from, from + half);
    p.push_back(0);
    print_state_.build_list.push_back(std::move(p));
    if (strip == 1)
      if (const int32_t rc = AppendCommandPackets(static_cast<uint8_t>(s | kFeedBit), 0, false, 1); rc != kSuccess)
        return rc;
  }
  c.ResetLine();
  return kSuccess;
}

}  // namespace opos::tqprtso

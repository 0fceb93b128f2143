#include "so/TqPrtSO/graphics/print_barcode.h"

#include <algorithm>
#include <new>

#include "opos/opos.h"
#include "opos/pos_printer.h"
#include "so/TqPrtSO/settings/map_mode.h"

namespace opos::tqprtso {

namespace {

constexpr int32_t kEan8Width = 201;
constexpr int32_t kEan13Width = 285;
constexpr int32_t kCodabarNarrow = 23;
constexpr int32_t kCodabarWide = 26;
constexpr std::size_t kCodabarMaxLength = 16;
constexpr int32_t kMinBarHeight = 24;
constexpr int32_t kMaxBarHeight = 255;
constexpr uint8_t kTypeEan8 = 0x30;
constexpr uint8_t kTypeEan13 = 0x20;
constexpr uint8_t kTypeCodabar = 0x10;
constexpr uint8_t kTypeNoText = 0x02;

}  // namespace

bool GetCodabarWidth(std::optional<std::string_view> text, int32_t& width) {
  if (!text) return false;
  constexpr std::string_view narrow = "0123456789-$\\";
  constexpr std::string_view wide = "ABCD+./:";
  int32_t total = 0;
  for (char c : *text) {
    if (narrow.find(c) != std::string_view::npos)
      total += kCodabarNarrow;
    else if (wide.find(c) != std::string_view::npos)
      total += kCodabarWide;
    else
      return false;
  }
  width = total;
  return true;
}

int32_t BuildBarCodePacket(const BarCodeRequest& request, const BarCodePrinter& printer, std::vector<uint8_t>& packet) {
  if (request.Station != ptr::kReceipt || !printer.CapRecBarCode) return kIllegal;
  const int32_t height = MapUnitsToDots(printer.MapMode, printer.PrinterKind, true, request.Height);
  const int32_t width = MapUnitsToDots(printer.MapMode, printer.PrinterKind, false, request.Width);
  if (height < kMinBarHeight || height > kMaxBarHeight) return kIllegal;

  const std::string_view data = request.Data;
  uint8_t type = 0;
  switch (request.Symbology) {
    case ptr::kBcsEan8:
      if (data.size() != 8 || !IsAllDigits(data) || width != kEan8Width) return kIllegal;
      type = kTypeEan8;
      break;
    case ptr::kBcsEan13:
      if (data.size() != 13 || !IsAllDigits(data) || width != kEan13Width) return kIllegal;
      type = kTypeEan13;
      break;
    case ptr::kBcsCodabar: {
      int32_t codabar = 0;
      if (data.empty() || data.size() > kCodabarMaxLength || !GetCodabarWidth(data, codabar) || width != codabar)
        return kIllegal;
      type = kTypeCodabar;
      break;
    }
    default:
      return kIllegal;
  }
  // A code wider than the paper would be cut at its edge and not be read.
  if (width > printer.RecLineWidth) return kIllegal;

  if (request.TextPosition == ptr::kBcTextNone)
    type |= kTypeNoText;
  else if (request.TextPosition != ptr::kBcTextBelow)
    return kIllegal;

  int32_t position = 0;
  switch (request.Alignment) {
    case ptr::kAlignLeft:
      position = 0;
      break;
    case ptr::kAlignCenter:
      position = (printer.RecLineWidth - width) / 2;
      break;
    case ptr::kAlignRight:
      position = printer.RecLineWidth - width;
      break;
    default:
      if (request.Alignment < 0) return kIllegal;
      position = MapUnitsToDots(printer.MapMode, printer.PrinterKind, false, request.Alignment);
      if (int64_t{position} + width > printer.RecLineWidth) return kIllegal;
      break;
  }
  // The position byte holds 0..255 dots.
  position = std::clamp(position, 0, 255);

  const auto n = static_cast<uint8_t>(data.size());
  try {
    packet.assign({static_cast<uint8_t>(n + 7), 0, kCmdBarCode, static_cast<uint8_t>(n + 3), type,
                   static_cast<uint8_t>(position), static_cast<uint8_t>(height)});
    packet.insert(packet.end(), data.begin(), data.end());
    packet.push_back(0);
  } catch (const std::bad_alloc&) {
    packet.clear();
    return kFailure;
  }
  return kSuccess;
}

}  // namespace opos::tqprtso

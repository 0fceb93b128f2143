// The printer's barcode command: the data checks of the EAN (JAN) and Codabar codes and the
// packet that asks the receipt station to print one.
//
// The printer draws the code itself from the data; the host only checks that the data is of the
// code's character set and length and that the width the application asked for is the one the
// printer will draw, so that the code lands where the application placed it:
// EAN-8 201 dots, EAN-13 285 dots, Codabar 23 dots for each of "0123456789-$\" and 26 for each
// of "ABCD+./:".
//
// Packet: byte 0 data length + 7, byte 1 0 (the link's sequence number goes there), 0x99, data
// length + 3, the type byte (0x30 EAN-8, 0x20 EAN-13, 0x10 Codabar; 0x02 added without
// human-readable text), the position in dots (0..255), the bar height in dots (24..255), the data
// and a check byte that the link fills in.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "so/common/barcode_data/barcode_data.h"

namespace opos::tqprtso {

inline constexpr uint8_t kCmdBarCode = 0x99;

using common::IsAllDigits;

// The Codabar width of `text` in dots. False for no text or a character outside the Codabar set
// (`width` is then left alone); no start or stop character is required.
bool GetCodabarWidth(std::optional<std::string_view> text, int32_t& width);

// PrintBarCode's arguments, sizes and position in the application's map units.
struct BarCodeRequest {
  int32_t Station = 0;
  std::string_view Data;
  int32_t Symbology = 0;
  int32_t Height = 0;
  int32_t Width = 0;
  int32_t Alignment = 0;
  int32_t TextPosition = 0;
};

// What the printer and its receipt are.
struct BarCodePrinter {
  int32_t PrinterKind = 0;
  int32_t MapMode = 1;
  int32_t RecLineWidth = 0;  // dots
  bool CapRecBarCode = false;
};

// The barcode packet of `request` into `packet`: 0, or 106 for anything the printer cannot
// print as asked (111 when the memory fails).
int32_t BuildBarCodePacket(const BarCodeRequest& request, const BarCodePrinter& printer, std::vector<uint8_t>& packet);

}  // namespace opos::tqprtso

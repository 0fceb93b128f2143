// CPOSPrinter: the page-mode and firmware methods, which this printer does not have, and the
// statistics the printer keeps itself: its identification and maintenance counters, asked for
// with one command string, read back from the Port Object and reset in the printer.
#include "opos/opos.h"
#include "opos/pos_printer.h"
#include "so/TqUPrt1SO/messages.h"
#include "so/TqUPrt1SO/printer.h"

namespace opos::tquprt1so {

using namespace opos::ptr;

namespace {

// GS I A..E, then GS g 2 for the eight maintenance counters the Port Object's request list names.
std::string PrinterInfoTemplate() {
  std::string out;
  for (char c : {'A', 'B', 'C', 'D', 'E'}) out += std::string{'\x1D', 'I', c};
  for (int n : {20, 21, 50, 70, 148, 149, 178, 198})
    out += std::string{'\x1D', 'g', '2', '\0', static_cast<char>(n), '\0'};
  return out;
}

// The Port Object's request and availability masks and what it holds of the printer's answers.
constexpr int32_t kPoRequestMask = 8111, kPoAvailableMask = 8112;
constexpr int32_t kPrinterInfoMask = 0xFF01F0;

struct InfoRow {
  int32_t bit, property, group, index;
  bool text;
};
constexpr InfoRow kInfoRows[] = {
    {0x10, 1008117, gen2::kStatEquipment, 7, true},     {0x20, 1008118, gen2::kStatManufacturer, 4, true},
    {0x40, 1008119, gen2::kStatManufacturer, 5, true},  {0x80, 1008120, gen2::kStatEquipment, 4, true},
    {0x100, 1008121, gen2::kStatManufacturer, 6, true}, {0x100000, 8117, gen2::kStatUnifiedPos, 16, false},
    {0x200000, 8118, gen2::kStatUnifiedPos, 17, false}, {0x400000, 8119, gen2::kStatUnifiedPos, 9, false},
    {0x800000, 8120, gen2::kStatUnifiedPos, 0, false},  {0x10000, 8113, gen2::kStatManufacturer, 2, false},
    {0x20000, 8114, gen2::kStatManufacturer, 3, false}, {0x40000, 8115, gen2::kStatManufacturer, 1, false},
    {0x80000, 8116, gen2::kStatManufacturer, 0, false},
};

// The printer's counter numbers of the resettable statistics 0..3 (hours, cuts, line feeds,
// printed lines).
constexpr int kCounterNumbers[4] = {70, 50, 20, 21};

}  // namespace

// ---- Page mode and firmware ----------------------------------------------------------------------

int32_t CPOSPrinter::CompareFirmwareVersion(const BStr&, int32_t* result) {
  if (result) *result = 5;  // unknown
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MCFV", 0);
  return Finish(CheckOutputState() ? kIllegal : result_code_.load(), "mCFV");
}

int32_t CPOSPrinter::UpdateFirmware(const BStr&) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MUFW", 0);
  return Finish(CheckOutputState() ? kIllegal : result_code_.load(), "mUFW");
}

int32_t CPOSPrinter::ChangePrintSide(int32_t side) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MCPS", 1, side);
  return Finish(CheckOutputState() ? kIllegal : result_code_.load(), "mCPS");
}

int32_t CPOSPrinter::MarkFeed(int32_t type) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MMkF", 1, type);
  return Finish(CheckOutputState() ? kIllegal : result_code_.load(), "mMkF");
}

int32_t CPOSPrinter::ClearPrintArea() {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MCPA", 0);
  return Finish(CheckOutputState() ? kIllegal : result_code_.load(), "mCPA");
}

int32_t CPOSPrinter::PageModePrint(int32_t control) {
  result_code_extended_ = 0;
  trace_.TraceLong(method_trace_, "MPMP", 1, control);
  return Finish(CheckOutputState() ? kIllegal : result_code_.load(), "mPMP");
}

// ---- The printer's statistics --------------------------------------------------------------------

int32_t CPOSPrinter::RequestPrinterInfo() {
  if (const int32_t rc = po_.SetPropertyNumber(kPoRequestMask, kPrinterInfoMask); rc != kSuccess) return rc;
  // The answers come before the completion of this synchronous job, so once it returns the
  // Port Object holds them.
  return SendToPort(0, kModeSync, PrinterInfoTemplate(), false, false);
}

int32_t CPOSPrinter::RefreshPrinterStatistics() {
  const int32_t available = po_.GetPropertyNumber(kPoAvailableMask);
  int32_t rc = kSuccess;
  for (const InfoRow& row : kInfoRows) {
    if (!(available & row.bit)) continue;
    if (row.text) {
      const std::string value = po_.GetPropertyString(row.property);
      if (value.empty()) continue;
      rc = stat_.SetString(row.group, row.index, value);
    } else {
      rc = stat_.SetCounter(row.group, row.index, static_cast<uint32_t>(po_.GetPropertyNumber(row.property)));
    }
  }
  return rc;
}

int32_t CPOSPrinter::ResetPrinterCounter(int32_t operation, int32_t index, int64_t value, const char* reset_text) {
  if (operation == gen2::CDevStat::kUpdate) {
    if (value < 0) return kIllegal;
  } else if (operation == gen2::CDevStat::kReset) {
    if (!reset_text || reset_text[0] == '\0') return kIllegal;
  } else {
    return kIllegal;
  }
  if (index < 0 || index > 3) return kIllegal;
  const std::string command{'\x1D', 'g', '0', '\0', static_cast<char>(kCounterNumbers[index]), '\0'};
  return SendToPort(0, kModeSync, command, false, false);
}

}  // namespace opos::tquprt1so

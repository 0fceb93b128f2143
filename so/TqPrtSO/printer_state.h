// The state records that several of the printer's roles share (printer.h names the roles): the
// print state that the print methods, the converters, the code pages, the graphics and DirectIO
// build and the link sends; the cover and paper sensors that the link's status answers set and
// the properties and the print checks read; the counters' order, which the link's work counters
// and the hardware counters follow; the printer's start-up time, which enabling, the hard reset
// and the power watch wait for.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace opos::tqprtso {

// Line packets on their way to the link, in order.
using PacketList = std::vector<std::vector<uint8_t>>;

// The stations' slots in the print state's arrays.
enum StationSlot : int { kJrn, kRec, kSlp };

// What the print methods collect between calls, and the frames of the job being built.
struct PrintState {
  // TransactionPrint's and RotatePrint's modes of each station.
  std::array<int32_t, 3> transaction_mode{12, 12, 12};
  std::array<int32_t, 3> rotation_mode{1, 1, 1};
  // The sideways text and the transaction's frames collected per station.
  std::array<std::string, 3> sideways_buffer;
  std::array<PacketList, 3> transaction_list;
  // The frames of the job being built, and of a two-station job's second station.
  PacketList build_list, second_list;
  // The character substitution table (DirectIO 14): key and value in each word.
  std::vector<uint32_t> char_map_table;
  // A slip insertion or removal under way.
  std::atomic<bool> insertion_mode{false}, removal_mode{false};
  // The printer's double-byte mode.
  std::atomic<bool> dbcs_mode{false};
  // SetLogo's texts.
  std::string top_logo, bottom_logo;
};

// The cover and the paper sensors, as the printer's last status answer gave them (the
// properties CoverOpen, JrnEmpty, JrnNearEnd, RecEmpty, RecNearEnd, SlpEmpty and SlpNearEnd).
struct PrinterSensors {
  std::atomic<int32_t> cover_open{0}, jrn_empty{0}, jrn_near_end{0}, rec_empty{0}, rec_near_end{0}, slp_empty{0},
      slp_near_end{0};
};

// The printer's counters, in block order.
enum PrinterCounter : int32_t {
  kReceiptPrintLineCount,
  kJournalPrintLineCount,
  kSlipPrintLineCount,
  kReceiptCutCount,
  kReceiptStampCount,
  kResponceTimeoutErrorCount,
  kBCCErrorCount,
  kCommandErrorCount,
  kMechanicalErrorCount,
  kOverCurrentErrorCount,
  kMemoryErrorCount,
  kReceiptHeadOverheatCount,
  kJournalHeadOverheatCount,
  kSequenceNumberErrorCount,
  kHWRASDataWriteErrorCount,
  kHWPaperFeedMechanismCount,
  kHWReceiptHeadLineCount,
  kHWJournalHeadLineCount,
  kHWReceiptCutCount,
  kHWTotalPowerONTime,
  kPrinterCounters
};

// The start-up time a printer that was just switched on needs before it takes commands.
inline constexpr uint32_t kStartupWindowMs = 4000;

}  // namespace opos::tqprtso

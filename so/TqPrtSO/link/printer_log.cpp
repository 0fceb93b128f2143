// What the link counts and tells the operator: the printed work of every answered record (lines,
// cuts, stamps) in the device's shared counter block, and every failure, status change and
// refusal that concerns the operator in the event log, with the counter of its kind of error.
#include <algorithm>
#include <array>

#include "opos/pos_printer.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso {

namespace pe = platform::eventlog;

namespace {

constexpr int32_t kNoCounter = -1;

// One row of the event-log table: looked up by the extended code after 111 and 114, by the code
// (or the status value) itself otherwise.
struct LinkEventRow {
  int32_t code;
  int32_t key;
  uint32_t id;
  pe::EventType type;
  int32_t level;
  int32_t counter;
};

using T = pe::EventType;
constexpr LinkEventRow kRows[] = {
    {0, ptr::kSueCoverOpen, 0x4000000B, T::information, 2, kNoCounter},
    {0, ptr::kSueJrnEmpty, 0x40000015, T::information, 2, kNoCounter},
    {0, ptr::kSueJrnNearEmpty, 0x40000016, T::information, 2, kNoCounter},
    {0, ptr::kSueRecEmpty, 0x40000018, T::information, 2, kNoCounter},
    {0, ptr::kSueRecNearEmpty, 0x40000019, T::information, 2, kNoCounter},
    {0, ptr::kSueSlpEmpty, 0x4000001B, T::information, 2, kNoCounter},
    {0, ptr::kSueSlpNearEmpty, 0x4000001C, T::information, 2, kNoCounter},
    {0, kIllegal, 0x4000006A, T::information, 2, kNoCounter},
    {0, kNoHardware, 0xC000006B, T::error, 1, kNoCounter},
    {0, kNoExist, 0x8000006D, T::warning, 1, kNoCounter},
    {0, kTimeout, 0xC0000070, T::error, 1, kResponceTimeoutErrorCount},
    {kFailure, 0, 0xC000006F, T::error, 1, kNoCounter},
    {kFailure, ptr::kExtBccError, 0xC000012C, T::error, 1, kBCCErrorCount},
    {kFailure, ptr::kExtCommandError, 0xC000012D, T::error, 1, kCommandErrorCount},
    {kFailure, ptr::kExtMechanicalError, 0xC000012E, T::error, 1, kMechanicalErrorCount},
    {kFailure, ptr::kExtOverCurrent, 0xC000012F, T::error, 1, kOverCurrentErrorCount},
    {kFailure, ptr::kExtMemoryError, 0xC0000130, T::error, 1, kMemoryErrorCount},
    {kFailure, ptr::kExtJrnHeadOverheat, 0x80000131, T::warning, 1, kJournalHeadOverheatCount},
    {kFailure, ptr::kExtRecHeadOverheat, 0x80000132, T::warning, 1, kReceiptHeadOverheatCount},
    {kFailure, ptr::kExtWriteError, 0xC0000133, T::error, 1, kNoCounter},
    {kFailure, ptr::kExtSequenceError, 0xC0000134, T::error, 1, kSequenceNumberErrorCount},
    {kFailure, ptr::kExtStamp1Missing, 0x80000137, T::warning, 1, kCommandErrorCount},
    {kFailure, ptr::kExtStamp2Missing, 0x80000138, T::warning, 1, kCommandErrorCount},
    {kFailure, ptr::kExtStamp3Missing, 0x80000139, T::warning, 1, kCommandErrorCount},
    {kFailure, ptr::kExtRasCounterError, 0x8000013B, T::error, 1, kHWRASDataWriteErrorCount},
    {kExtended, ptr::kExtCoverOpen, 0x400000C9, T::information, 2, kNoCounter},
    {kExtended, ptr::kExtJrnEmpty, 0x400000CA, T::information, 2, kNoCounter},
    {kExtended, ptr::kExtRecEmpty, 0x400000CB, T::information, 2, kNoCounter},
    {kExtended, ptr::kExtSlpEmpty, 0x400000CC, T::information, 2, kNoCounter},
    {kExtended, ptr::kExtSlpForm, 0x400000CD, T::information, 2, kNoCounter},
    {kExtended, ptr::kExtTooBig, 0x400000CE, T::information, 2, kNoCounter},
    {kExtended, ptr::kExtBadFormat, 0x400000CF, T::information, 2, kNoCounter},
};

constexpr uint32_t MSG_EXECUTION_FAILED = 0xC000006F;
// %3 of the execution failure when the caller names nothing: "request to POSPrinter", in Shift JIS
// for the Japanese texts.
constexpr const char* kRequestEnglish = "request to POSPrinter";
constexpr const char* kRequestJapanese = "\x83\x76\x83\x8a\x83\x93\x83\x5e\x82\xd6\x82\xcc\x88\xcb\x97\x8a";

bool EndsLine(uint8_t b) { return b == 0x0D || b == 0x0A; }

}  // namespace

void CPOSPrinter::CountPrintedWork(const CCommandRec& record) {
  if (suppress_error_log_) return;
  const auto add = [this](int32_t counter, int32_t n) {
    // A counter block that cannot be reached loses this count, never the printing.
    if (n > 0) (void)ras_.AddCounter(counter, n);
  };
  const auto& b = record.Buffer;
  if (!record.IsFrame()) {
    if (b.size() < 2) return;
    if (b[1] == 0x81) add(kReceiptPrintLineCount, 1);
    if (b[1] == 0x82) add(kJournalPrintLineCount, 1);
    if (b[1] == 0x84) add(kSlipPrintLineCount, 1);
    return;
  }
  const bool thermal = settings_.PrinterKind == kThermal;
  const bool big_stamp = settings_.PrinterModel == kModelVrxDot || settings_.PrinterModel == kModelAsianDot;
  switch (record.Command()) {
    case 0xB0:
      add(kReceiptCutCount, 1);
      break;
    case 0xA8:
      add(kReceiptCutCount, 1);
      add(kReceiptStampCount, 1);
      add(kReceiptPrintLineCount, thermal ? 6 : big_stamp ? 8 : 0);
      break;
    case 0x99:
      if (thermal && b.size() > 6) add(kReceiptPrintLineCount, (b[6] + 23) / 24);
      break;
    case 0x81:
    case 0x82:
    case 0x84: {
      const int32_t counter = record.Command() == 0x81   ? kReceiptPrintLineCount
                              : record.Command() == 0x82 ? kJournalPrintLineCount
                                                         : kSlipPrintLineCount;
      if (!thermal) {
        add(counter, 1);
        break;
      }
      if (record.Command() == 0x84 || b.size() < 4) break;
      const std::size_t begin = 4, end = std::min<std::size_t>(b.size(), begin + b[3]);
      int32_t lines = 0;
      for (std::size_t i = begin; i < end; ++i)
        if (EndsLine(b[i])) ++lines;
      if (end == begin || !EndsLine(b[end - 1])) ++lines;
      add(counter, lines);
      break;
    }
    case 0xC1:
      add(kReceiptStampCount, 1);
      add(kReceiptPrintLineCount, thermal ? 6 : big_stamp ? 8 : 0);
      break;
    case 0x83:
      if (!thermal) {
        add(kReceiptPrintLineCount, 1);
        add(kJournalPrintLineCount, 1);
      }
      break;
    case 0x86:
      if (!thermal) {
        add(kJournalPrintLineCount, 1);
        add(kSlipPrintLineCount, 1);
      }
      break;
    default:
      break;
  }
}

void CPOSPrinter::ReportLinkEvent(const CCommandRec* record, int32_t code, int32_t extended, uint16_t header,
                                  const std::vector<std::string>& strings) {
  if (suppress_error_log_) return;
  const bool by_extended = code == kFailure || code == kExtended;
  const int32_t key = by_extended ? extended : code;
  const auto row = std::find_if(std::begin(kRows), std::end(kRows), [&](const LinkEventRow& r) {
    return by_extended ? r.code == code && r.key == key : r.code == 0 && r.key == key;
  });
  if (row == std::end(kRows)) return;
  // The log and the counters are the operator's: a block that cannot be reached changes nothing here.
  if (row->counter != kNoCounter) (void)ras_.IncCounter(row->counter);
  std::string data;
  if (record || header != 0) {
    data += static_cast<char>(header >> 8);
    data += static_cast<char>(header & 0xFF);
    if (record) {
      const std::size_t n = std::min<std::size_t>(record->Buffer.size(), 14);
      data.append(reinterpret_cast<const char*>(record->Buffer.data()), n);
    }
  }
  std::vector<std::string> inserted = strings;
  if (row->id == MSG_EXECUTION_FAILED && inserted.empty())
    inserted.push_back(message_language_ == 0 ? kRequestJapanese : kRequestEnglish);
  (void)ras_.Report(row->level, static_cast<uint16_t>(row->type), row->id, data, inserted);
}

}  // namespace opos::tqprtso

// DirectIO: the printer's own functions for the application. Feeds (forward and, on the
// dot-impact printer, back), the stamp, the journal upside down, the alternate ANK font, the
// slip's clamp, the status request, the downloads of user-defined characters and of the
// dot-impact font, the character substitution table, the sideways font's name, the hard reset and
// the resynchronisation, and the event-log and counter commands of the reliability block (with
// the printer's own counters around them).
//
// Commands 14 and 110 to 115 need the device opened only, 100 opened and claimed, all others
// opened, claimed and enabled. Printer commands go out asynchronously while AsyncMode is set and
// are waited for otherwise; the commands that do not print wait in both modes.
#include <cstdint>
#include <string>

#include "framework/gen1/ras/conv_uty.h"
#include "opos/pos_printer.h"
#include "platform/codepage/codepage.h"
#include "so/TqPrtSO/directio/print_download.h"
#include "so/TqPrtSO/directio/print_substitution.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso {

namespace cp = platform::codepage;

namespace {

constexpr uint8_t kCmdFeedJournal = 0xA2;
constexpr uint8_t kCmdFeedBoth = 0xA3;
constexpr uint8_t kCmdFeedSlip = 0xA4;
constexpr uint8_t kCmdFeedJournalSlip = 0xA6;
constexpr uint8_t kCmdStamp = 0xA8;
constexpr uint8_t kCmdReverseReceipt = 0xB9;
constexpr uint8_t kCmdReverseJournal = 0xBA;
constexpr uint8_t kCmdDot88 = 0x88;
constexpr uint8_t kCmdDot90 = 0x90;
constexpr uint8_t kCmdSlipClamp = 0xC2;
constexpr std::size_t kLongestFontName = 30;

// The reliability block's commands.
constexpr int32_t kFirstRasCommand = 110;
constexpr int32_t kLoadCounters = 114;
constexpr int32_t kReadCounters = 115;

// The counters the printer keeps itself, as the device word names them.
constexpr int32_t kAllHwCounters = 0x0F;
constexpr int32_t kAllHwCountersNoJournal = 0x0B;

int32_t Clamped(int32_t n) { return n < 1 ? 1 : n > 255 ? 255 : n; }

// The %3 of a failed open or read: the file and what failed, in the system's language.
std::string FileFailureText(const std::string& file, bool open) {
  const bool japanese = cp::ansi_code_page() == 932;
  if (open) return file + (japanese ? "\x82\xcc\x83\x49\x81\x5b\x83\x76\x83\x93" : " open ");
  return file + (japanese ? "\x82\xcc\x93\xc7\x82\xdd\x8d\x9e\x82\xdd" : " read ");
}

// ConfigInProgress for the time of a download, as it was before afterwards.
class ConfigHold {
 public:
  explicit ConfigHold(std::atomic<bool>& flag) : flag_(flag), saved_(flag.exchange(true)) {}
  ~ConfigHold() { flag_ = saved_; }
  ConfigHold(const ConfigHold&) = delete;
  ConfigHold& operator=(const ConfigHold&) = delete;

 private:
  std::atomic<bool>& flag_;
  bool saved_;
};

}  // namespace

int32_t CPOSPrinter::DirectIO(int32_t command, int32_t* data, BStr* string) {
  // Only the printer's own commands read their number here; the reliability block reads its own.
  const bool reads = command >= 2 && command <= 17;
  const int32_t n = reads && data ? *data : -1;
  trace_.TraceLong(trace_ids_[0], "MDio", 2, command, data ? *data : -1);
  ClearResultCodes();
  int32_t rc = kSuccess;
  const bool open_only = command == 14 || (command >= kFirstRasCommand && command <= kReadCounters);
  if (!opened_)
    rc = kClosed;
  else if (!open_only && !claimed_)
    rc = kNotClaimed;
  else if (!open_only && command != 100 && !device_enabled_)
    rc = kDisabled;
  if (rc != kSuccess) {
    SetResultCode(rc);
    trace_.TraceLong(trace_ids_[0], "mDio", 2, rc, result_code_extended_);
    return rc;
  }
  // The table, the font name and the counters are no printer work: a printer in error stays so.
  const bool keep_error = (open_only || command == 17) && state_ == kStateError;
  if (!keep_error) SetState(kStateBusy);
  bool idle = false;
  rc = RunDirectIO(command, n, data, string, idle);
  if (keep_error) {
    // Left as it was.
  } else if (idle || rc == kIllegal || async_mode_ == 0) {
    // A printer left in error by a failed recovery stays so.
    if (state_ != kStateError) SetState(kStateIdle);
  } else if (rc != kSuccess && CountQueuedOutput() == 0) {
    // Nothing went out: no completion will come to end the busy state.
    SetState(kStateIdle);
  }
  SetResultCode(rc);
  trace_.TraceLong(trace_ids_[0], "mDio", 2, rc, result_code_extended_);
  return rc;
}

int32_t CPOSPrinter::RunDirectIO(int32_t command, int32_t n, int32_t* data, BStr* string, bool& idle) {
  const CommandKind kind = async_mode_ ? CommandKind::Async : CommandKind::Sync;
  const bool thermal = settings_.PrinterKind == kThermal;
  const bool dot = settings_.PrinterKind == kDotImpact;
  const bool journal = settings_.Journal.Present, receipt = settings_.Receipt.Present, slip = settings_.Slip.Present;
  // A feed: the thermal printer takes the count as its data byte, the dot-impact one a command a line.
  const auto feed = [&](int32_t station, uint8_t command_byte) {
    const int32_t lines = Clamped(n);
    if (thermal) return SendCommandParam(station, command_byte, kind, static_cast<uint8_t>(lines));
    return SendRepeatedCommand(station, command_byte, kind, 0, false, lines);
  };
  switch (command) {
    case 0:
    case 1:
      if (!dot) return kIllegal;
      return SendCommand(0, command == 0 ? kCmdDot88 : kCmdDot90, kind);
    case 2:
      if (!receipt) return kIllegal;
      return feed(ptr::kReceipt, cmd::kFeedReceipt);
    case 3:
      if (!journal) return kIllegal;
      return feed(ptr::kJournal, kCmdFeedJournal);
    case 4:
      if (!journal || !receipt) return kIllegal;
      return feed(ptr::kJournalReceipt, kCmdFeedBoth);
    case 5:
      if (!slip) return kIllegal;
      return SendRepeatedCommand(ptr::kSlip, kCmdFeedSlip, kind, 0, false, Clamped(n));
    case 6:
      if (!settings_.CapConcurrentJrnSlp || !slip || !journal) return kIllegal;
      return SendRepeatedCommand(ptr::kJournalSlip, kCmdFeedJournalSlip, kind, 0, false, Clamped(n));
    case 7:
      return Stamp(n, kind);
    case 8: {
      if (!thermal || !journal) return kIllegal;
      const int32_t mode = (print_mode_.PrintModeByte & ~kPrintModeUpsideDown) | (n != 0 ? kPrintModeUpsideDown : 0);
      const int32_t rc = SendCommandParam(ptr::kJournal, cmd::kPrintMode, kind, static_cast<uint8_t>(mode));
      if (rc == kSuccess) {
        print_mode_.PrintModeByte = (print_mode_.PrintModeByte & ~kPrintModeUpsideDown) | (mode & kPrintModeUpsideDown);
        print_state_.rotation_mode[kJrn] = n != 0 ? ptr::kRotate180 : ptr::kRotateNormal;
      }
      return rc;
    }
    case 9:
      if (!dot || !receipt) return kIllegal;
      return SendRepeatedCommand(ptr::kReceipt, kCmdReverseReceipt, kind, 0, false, n < 2 ? 1 : 2);
    case 10:
      if (!dot || !journal) return kIllegal;
      return SendRepeatedCommand(ptr::kJournal, kCmdReverseJournal, kind, 0, false, n < 2 ? 1 : 2);
    case 11: {
      if (settings_.PrinterModel != kModelThermal) return kIllegal;
      idle = true;
      const int32_t mode = (print_mode_.PrintModeByte & ~kPrintModeAltAnkFont) | (n != 0 ? kPrintModeAltAnkFont : 0);
      const int32_t rc =
          SendCommandParam(ptr::kReceipt, cmd::kPrintMode, CommandKind::Sync, static_cast<uint8_t>(mode));
      if (rc == kSuccess) {
        settings_.AltAnkFont = n != 0;
        print_mode_.PrintModeByte = (print_mode_.PrintModeByte & ~kPrintModeAltAnkFont) | (mode & kPrintModeAltAnkFont);
      }
      return rc;
    }
    case 12:
      return Download(n, string);
    case 14:
      idle = true;
      return CharMapCommand(n, string);
    case 15: {
      idle = true;
      last_reply_ = 0;
      last_reply50_ = 0;
      const int32_t rc = SendCommand(0, cmd::kStatusRequest, CommandKind::Sync);
      if (rc == kSuccess && data) *data = last_reply_ & 0xFF;
      return rc;
    }
    case 16:
      if (!dot || !slip || (n != 0 && n != 1)) return kIllegal;
      idle = true;
      return SendCommand(ptr::kSlip, n == 0 ? kCmdSlipClamp : cmd::kSlipClose, CommandKind::Sync);
    case 17:
      idle = true;
      return FontNameCommand(n, string);
    case 100:
      idle = true;
      return ResetPrinter();
    case 101: {
      idle = true;
      const int32_t rc = ResyncPrinter();
      if (rc == kSuccess || rc == kBusy || rc == kTimeout || rc == kNoHardware) {
        // Busy with another recovery, silent or without power: the application tries again later.
        result_code_extended_ = 0;
        return kSuccess;
      }
      return rc;
    }
    case 110:
    case 111:
    case 112:
    case 113:
    case kLoadCounters:
    case kReadCounters:
      idle = true;
      return CounterCommand(command, data, string);
    default:
      return kIllegal;
  }
}

int32_t CPOSPrinter::Stamp(int32_t n, CommandKind kind) {
  if (!settings_.Receipt.Present) return kIllegal;
  if (settings_.PrinterKind != kThermal) return SendCommand(ptr::kReceipt, kCmdStamp, kind);
  // The printer numbers its stamps from 0; with Bitmap_Shift the application numbers them from 1.
  const auto number = [&](int32_t v) -> int32_t {
    if (settings_.BitmapShift) return v >= 1 && v <= 6 ? v - 1 : -1;
    return v >= 0 && v <= 5 ? v : -1;
  };
  int32_t stamp = number(n);
  if (stamp < 0) stamp = number(settings_.DefaultStamp);
  if (stamp < 0) return kIllegal;
  return SendCommandParam(ptr::kReceipt, kCmdStamp, kind, static_cast<uint8_t>(stamp));
}

int32_t CPOSPrinter::CounterCommand(int32_t command, int32_t* data, BStr* string) {
  // The printer's own counters (a Thermal printer's) are read first, so that the block shows what
  // the printer counted; a change is written back to the printer afterwards. Before the first
  // reading it is not known whether the printer has them: the power-on time is kept all the same,
  // against the block's values.
  const auto ras = [&] {
    const int32_t rc = ras_.DirectIO(command, data, string, binary_conversion_);
    result_code_extended_ = ras_.ExtendedResult();
    return rc;
  };
  if (command == kLoadCounters) {
    if (settings_.PrinterModel == kModelThermal && (hw_counters_supported_ || !hw_counters_probed_)) {
      (void)SnapshotHwCounters();  // unanswered: the snapshot holds the block's values
      if (hw_counters_supported_ && data && *data == 0)
        ras_.SetDeviceWord(settings_.Journal.Present ? kAllHwCounters : kAllHwCountersNoJournal);
    }
    const int32_t rc = ras();
    const int32_t extended = result_code_extended_;
    const int32_t synced = SyncHwCountersAfterChange(rc);
    if (synced == rc) result_code_extended_ = extended;
    return synced;
  }
  if (command == kReadCounters && hw_counters_supported_) (void)ReadHwCounters();  // unanswered: the block's values
  return ras();
}

int32_t CPOSPrinter::Download(int32_t n, BStr* string) {
  const bool dot = settings_.PrinterKind == kDotImpact;
  const int32_t model = settings_.PrinterModel;
  if (n < 0 || n > 3) return kIllegal;
  if (dot && model != kModelJapaneseDot && model != kModelHangulDot) return kIllegal;
  if (model == kModelAsianThermal && n > 1) return kIllegal;
  ConfigHold config(config_in_progress_);
  print_state_.build_list.clear();
  int32_t rc = kSuccess;
  if (n == 0)
    rc = BuildDownloadFromFile(string);
  else
    rc = dot ? BuildClearDotFontPackets(print_state_.build_list)
             : BuildClearUserCharPackets(n, model, print_state_.build_list);
  if (rc == kSuccess) {
    SetRecoveryStation(0);
    AddEmptyJobCommand(print_state_.build_list);
    rc = SubmitPacketList(0, print_state_.build_list, CommandKind::Async);
  }
  print_state_.build_list.clear();
  if (rc >= 200) {
    result_code_extended_ = rc;
    rc = kExtended;
  }
  return rc;
}

int32_t CPOSPrinter::BuildDownloadFromFile(BStr* string) {
  if (!string || string->empty()) return kIllegal;
  // File names are the file system's: UTF-8.
  const std::string file = cp::utf16_to_utf8(*string);
  if (file.empty()) return kIllegal;
  const bool dot = settings_.PrinterKind == kDotImpact;
  std::vector<uint8_t> data;
  const DownloadLoad loaded = LoadDownloadFile(file, dot, settings_.PrinterModel, data);
  int32_t rc = loaded.Code;
  if (rc == kSuccess)
    rc = dot ? BuildDotFontPackets(data, print_state_.build_list)
             : BuildUserCharPackets(data, settings_.PrinterModel, print_state_.build_list);
  if (rc == kNoExist)
    ReportLinkEvent(nullptr, kNoExist, 0, 0, {file});
  else if (rc == kFailure)
    ReportLinkEvent(nullptr, kFailure, 0, 0, {FileFailureText(file, loaded.OpenFailed)});
  else if (rc == ptr::kExtBadFormat)
    ReportLinkEvent(nullptr, kExtended, ptr::kExtBadFormat, 0, {file});
  return rc;
}

int32_t CPOSPrinter::CharMapCommand(int32_t n, BStr* string) {
  if (n == 0) {
    print_state_.char_map_table.clear();
    return kSuccess;
  }
  if (n != 1 && n != 2) return kIllegal;
  if (!string || string->empty()) return kIllegal;
  if (n == 1) {
    gen1::CConvUty conv;
    conv.mode = binary_conversion_;
    const std::string text = conv.BstrToBytes(string);
    if (text.empty()) return kIllegal;
    return ParseCharMapText(print_state_.char_map_table, text);
  }
  const std::string file = cp::utf16_to_utf8(*string);
  if (file.empty()) return kIllegal;
  const CharMapFileResult r = LoadCharMapFile(print_state_.char_map_table, file, cp::ansi_code_page() == 932);
  if (r.Code == kNoExist) ReportLinkEvent(nullptr, kNoExist, 0, 0, {file});
  if (r.Code == kFailure) ReportLinkEvent(nullptr, kFailure, 0, 0, {FileFailureText(file, true)});
  return r.Code;
}

int32_t CPOSPrinter::FontNameCommand(int32_t n, BStr* string) {
  if (n == 0) return kSuccess;
  if (n != 1 || !string) return kIllegal;
  gen1::CConvUty conv;
  conv.mode = binary_conversion_;
  const std::string name = string->empty() ? std::string() : conv.BstrToBytes(string);
  if (name.size() > kLongestFontName) return kIllegal;
  settings_.FontName = name;
  return kSuccess;
}

}  // namespace opos::tqprtso

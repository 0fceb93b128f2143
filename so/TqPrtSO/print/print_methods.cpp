// The print methods: PrintNormal, PrintImmediate, PrintTwoNormal, CutPaper, SetLogo,
// TransactionPrint, RotatePrint and ValidateData. Each checks the device and the station, has
// its text converted into packets, and submits them synchronously (the call waits for the
// printer's answer to the last one), asynchronously (an OutputID, then an OutputComplete event),
// inside a transaction (collected until it ends), or ahead of everything queued (PrintImmediate).
#include <algorithm>

#include "framework/gen1/ras/conv_uty.h"
#include "opos/pos_printer.h"
#include "so/TqPrtSO/print/print_context.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso {

namespace {

// ConfigInProgress for the time of a method: the slip's status monitor does not poll meanwhile.
class ConfigScope {
 public:
  explicit ConfigScope(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
  ~ConfigScope() { flag_ = false; }
  ConfigScope(const ConfigScope&) = delete;
  ConfigScope& operator=(const ConfigScope&) = delete;

 private:
  std::atomic<bool>& flag_;
};

std::string Bytes(const BStr& text, int32_t mode) {
  gen1::CConvUty conv;
  conv.mode = mode;
  return conv.BstrToBytes(&text);
}

bool HoldsLogoEscape(const std::string& data) {
  for (const char* p = data.c_str(); *p;) {
    if (p[0] == 0x1B && p[1] == '|') {
      const EscapeSequence e = ParseEscape(p);
      if (e.Command == 'L' && (e.Letters[0] == 't' || e.Letters[0] == 'b') && e.Letters[1] == 0) return true;
    } else {
      ++p;
    }
  }
  return false;
}

}  // namespace

int32_t CPOSPrinter::SubmitTextJob(int32_t station) {
  const int i = StationIndex(station);
  if (print_state_.transaction_mode[static_cast<std::size_t>(i)] == ptr::kTransaction) {
    PacketList& t = print_state_.transaction_list[static_cast<std::size_t>(i)];
    for (auto& p : print_state_.build_list) t.push_back(std::move(p));
    print_state_.build_list.clear();
    return kSuccess;
  }
  const uint8_t s = StationByteOf(station);
  if (settings_.PrinterKind == kThermal) {
    if (async_mode_ == 0) AppendFinalLineFeed(print_state_.build_list, s);
    MergeLinePackets(print_state_.build_list, s);
  }
  AddEmptyJobCommand(print_state_.build_list);
  return SubmitPacketList(station, print_state_.build_list, CommandKind::Async);
}

int32_t CPOSPrinter::ConvertSidewaysText(int32_t station) {
  std::string& text = print_state_.sideways_buffer[static_cast<std::size_t>(StationIndex(station))];
  const std::string data = std::move(text);
  text.clear();
  return ConvertRotated(station, data);
}

int32_t CPOSPrinter::SendPrintMode(int32_t station) {
  const uint8_t mode = static_cast<uint8_t>(print_mode_.PrintModeByte);
  const int i = StationIndex(station);
  if (print_state_.transaction_mode[static_cast<std::size_t>(i)] == ptr::kTransaction) {
    print_state_.transaction_list[static_cast<std::size_t>(i)].push_back(
        MakeCommandPacket(cmd::kPrintMode, mode, true));
    return kSuccess;
  }
  SetState(kStateBusy);
  return SendCommandParam(station, cmd::kPrintMode, async_mode_ ? CommandKind::Async : CommandKind::Sync, mode);
}

// ------------------------------------------------------------------------------------------

int32_t CPOSPrinter::PrintNormal(int32_t station, const BStr& data) {
  const std::string bytes = Bytes(data, binary_conversion_);
  trace_.TraceStr(trace_ids_[0], "MPnm", std::string_view(bytes), 1, station);
  ClearResultCodes();
  const int32_t rc = [&]() -> int32_t {
    if (!CheckOpenClaimedEnabled()) return result_code_;
    if (const int32_t r = CheckPrintStation(station); r != kSuccess) return r;
    if (async_mode_ == 0)
      if (const int32_t r = CheckStationReady(station); r != kSuccess) return r;
    if (bytes.empty()) return kIllegal;
    ConfigScope config(config_in_progress_);
    const std::size_t i = static_cast<std::size_t>(StationIndex(station));
    if (print_state_.rotation_mode[i] == ptr::kRotateRight90 || print_state_.rotation_mode[i] == ptr::kRotateLeft90) {
      std::string& b = print_state_.sideways_buffer[i];
      b += bytes.c_str();
      if (bytes.find_first_of("\r\n") == std::string::npos) b += '\n';
      b += settings_.FontTypeSequence ? "\x1b|N" : "\x1b|N\x1b|0fT";
      return kSuccess;
    }
    SetRecoveryStation(station);
    if (const int32_t r = ConvertPrintData(station, bytes); r != kSuccess) return r;
    return SubmitTextJob(station);
  }();
  SetResultCode(rc);
  trace_.TraceLong(trace_ids_[0], "mPnm", 2, rc, result_code_extended_);
  return rc;
}

int32_t CPOSPrinter::PrintImmediate(int32_t station, const BStr& data) {
  const std::string bytes = Bytes(data, binary_conversion_);
  trace_.TraceStr(trace_ids_[0], "MImm", std::string_view(bytes), 1, station);
  ClearResultCodes();
  const int32_t rc = [&]() -> int32_t {
    if (!CheckOpenClaimedEnabled()) return result_code_;
    if (const int32_t r = CheckPrintStation(station); r != kSuccess) return r;
    if (const int32_t r = CheckStationReady(station); r != kSuccess) return r;
    if (bytes.empty()) return kIllegal;
    ConfigScope config(config_in_progress_);
    std::unique_lock held(KindMutex(CommandKind::Immediate), std::try_to_lock);
    if (!held) return kBusy;
    SetRecoveryStation(station);
    if (const int32_t r = ConvertPrintData(station, bytes); r != kSuccess) return r;
    const uint8_t s = StationByteOf(station);
    if (settings_.PrinterKind == kThermal) {
      AppendFinalLineFeed(print_state_.build_list, s);
      MergeLinePackets(print_state_.build_list, s);
    }
    AddEmptyJobCommand(print_state_.build_list);
    SetState(kStateBusy);
    uint64_t job = 0;
    // Ahead of all queued output.
    const int32_t r = SendPacketList(station, print_state_.build_list, 0, CommandKind::Immediate, 0, &job);
    return WaitForCompletion(false, r, CommandKind::Immediate, job, settings_.CommandTimeout);
  }();
  SetResultCode(rc);
  trace_.TraceLong(trace_ids_[0], "mImm", 2, rc, result_code_extended_);
  return rc;
}

int32_t CPOSPrinter::PrintTwoNormal(int32_t stations, const BStr& data1, const BStr& data2) {
  const std::string bytes1 = Bytes(data1, binary_conversion_);
  std::string bytes2 = Bytes(data2, binary_conversion_);
  trace_.TraceStr(trace_ids_[0], "MP2n", std::string_view(bytes1), 1, stations);
  ClearResultCodes();
  const int32_t rc = [&]() -> int32_t {
    if (!CheckOpenClaimedEnabled()) return result_code_;
    if (settings_.PrinterKind == kThermal) return kIllegal;
    if (const int32_t r = CheckTwoStationArgs(stations); r != kSuccess) return r;
    if (async_mode_ == 0)
      if (const int32_t r = CheckStationReady(stations); r != kSuccess) return r;
    if (bytes1.empty() || bytes1[0] == 0) return kIllegal;
    if (print_state_.dbcs_mode && !bytes2.empty()) {
      if (bytes2 != bytes1) return kIllegal;
      bytes2.clear();
    }
    SetRecoveryStation(stations);
    if (const int32_t r = ConvertTwoStationData(stations, bytes1, bytes2); r != kSuccess) return r;
    AddEmptyJobCommand(print_state_.build_list);
    return SubmitPacketList(stations, print_state_.build_list, CommandKind::Async);
  }();
  SetResultCode(rc);
  trace_.TraceLong(trace_ids_[0], "mP2n", 2, rc, result_code_extended_);
  return rc;
}

int32_t CPOSPrinter::CutPaper(int32_t percentage) {
  trace_.TraceLong(trace_ids_[0], "MCtp", 1, percentage);
  ClearResultCodes();
  const int32_t rc = [&]() -> int32_t {
    if (!CheckOpenClaimedEnabled()) return result_code_;
    if (const int32_t r = CheckPrintStation(ptr::kReceipt); r != kSuccess) return r;
    if (async_mode_ == 0)
      if (const int32_t r = CheckStationReady(ptr::kReceipt); r != kSuccess) return r;
    SetRecoveryStation(ptr::kReceipt);
    const bool in_transaction = print_state_.transaction_mode[kRec] == ptr::kTransaction;
    // Every cut is a full cut: the percentage is not used.
    if (settings_.Receipt.Papercut) {
      if (in_transaction) {
        print_state_.transaction_list[kRec].push_back(MakeCommandPacket(kCmdCut, 0, false));
        return kSuccess;
      }
      SetState(kStateBusy);
      return SendCommand(ptr::kReceipt, kCmdCut, async_mode_ ? CommandKind::Async : CommandKind::Sync);
    }
    // Without a cutter the paper is fed to where it would be cut.
    const int32_t lines = std::clamp(receipt_.LinesToPaperCut, 0, 255);
    const bool thermal = settings_.PrinterKind == kThermal;
    if (lines > 0)
      if (const int32_t r =
              AppendCommandPackets(cmd::kFeedReceipt, static_cast<uint8_t>(lines), thermal, thermal ? 1 : lines);
          r != kSuccess)
        return r;
    if (in_transaction) {
      for (auto& p : print_state_.build_list) print_state_.transaction_list[kRec].push_back(std::move(p));
      print_state_.build_list.clear();
      return kSuccess;
    }
    AddEmptyJobCommand(print_state_.build_list);
    return SubmitPacketList(ptr::kReceipt, print_state_.build_list, CommandKind::Async);
  }();
  SetResultCode(rc);
  trace_.TraceLong(trace_ids_[0], "mCtp", 2, rc, result_code_extended_);
  return rc;
}

int32_t CPOSPrinter::SetLogo(int32_t location, const BStr& data) {
  const std::string bytes = Bytes(data, binary_conversion_);
  trace_.TraceStr(trace_ids_[0], "MSLG", std::string_view(bytes), 1, location);
  ClearResultCodes();
  const int32_t rc = [&]() -> int32_t {
    if (!CheckOpenClaimedEnabled()) return result_code_;
    // A logo that printed a logo would never end.
    if (HoldsLogoEscape(bytes)) return kIllegal;
    if (location == 1)
      print_state_.top_logo = bytes.c_str();
    else if (location == 2)
      print_state_.bottom_logo = bytes.c_str();
    else
      return kIllegal;
    return kSuccess;
  }();
  SetResultCode(rc);
  trace_.TraceLong(trace_ids_[0], "mSLG", 2, rc, result_code_extended_);
  return rc;
}

int32_t CPOSPrinter::TransactionPrint(int32_t station, int32_t control) {
  trace_.TraceLong(trace_ids_[0], "MTPr", 2, station, control);
  ClearResultCodes();
  const int32_t rc = [&]() -> int32_t {
    if (!CheckOpenClaimedEnabled()) return result_code_;
    if (const int32_t r = CheckPrintStation(station); r != kSuccess) return r;
    if (!cap_transaction_ || (control != ptr::kTransaction && control != ptr::kTransactionNormal)) return kIllegal;
    if (async_mode_ == 0)
      if (const int32_t r = CheckStationReady(station); r != kSuccess) return r;
    const std::size_t i = static_cast<std::size_t>(StationIndex(station));
    if (control == ptr::kTransaction) {
      print_state_.transaction_mode[i] = ptr::kTransaction;
      return kSuccess;
    }
    ConfigScope config(config_in_progress_);
    PacketList& list = print_state_.transaction_list[i];
    const uint8_t s = StationByteOf(station);
    if (!print_state_.sideways_buffer[i].empty()) {
      const int32_t r = ConvertSidewaysText(station);
      if (r != kSuccess) return r;
      AppendFinalLineFeed(print_state_.build_list, s);
      for (auto& p : print_state_.build_list) list.push_back(std::move(p));
      print_state_.build_list.clear();
    }
    print_state_.transaction_mode[i] = ptr::kTransactionNormal;
    if (settings_.PrinterKind == kThermal) {
      if (async_mode_ == 0) AppendFinalLineFeed(list, s);
      MergeLinePackets(list, s);
    }
    SetRecoveryStation(station);
    AddEmptyJobCommand(list);
    return SubmitPacketList(station, list, CommandKind::Transaction);
  }();
  SetResultCode(rc);
  trace_.TraceLong(trace_ids_[0], "mTPr", 2, rc, result_code_extended_);
  return rc;
}

int32_t CPOSPrinter::RotatePrint(int32_t station, int32_t rotation) {
  trace_.TraceLong(trace_ids_[0], "MRPr", 2, station, rotation);
  ClearResultCodes();
  const int32_t rc = [&]() -> int32_t {
    if (!CheckOpenClaimedEnabled()) return result_code_;
    if (const int32_t r = CheckPrintStation(station); r != kSuccess) return r;
    if (const int32_t r = CheckRotateArgs(station, rotation); r != kSuccess) return r;
    if (async_mode_ == 0)
      if (const int32_t r = CheckStationReady(station); r != kSuccess) return r;
    SetRecoveryStation(station);
    const std::size_t i = static_cast<std::size_t>(StationIndex(station));
    const int32_t from = print_state_.rotation_mode[i];
    if (from == ptr::kRotateNormal && rotation != ptr::kRotateNormal) {
      if (rotation == ptr::kRotate180) {
        print_mode_.PrintModeByte |= kPrintModeUpsideDown;
        if (const int32_t r = SendPrintMode(station); r != kSuccess) {
          print_mode_.PrintModeByte &= ~kPrintModeUpsideDown;
          return r;
        }
      }
      print_state_.rotation_mode[i] = rotation;
      return kSuccess;
    }
    if (rotation != ptr::kRotateNormal || from == ptr::kRotateNormal) return kSuccess;
    if (from == ptr::kRotate180) {
      print_mode_.PrintModeByte &= ~kPrintModeUpsideDown;
      print_state_.rotation_mode[i] = ptr::kRotateNormal;
      return SendPrintMode(station);
    }
    // Back from sideways: the collected text is printed.
    print_state_.rotation_mode[i] = ptr::kRotateNormal;
    if (print_state_.sideways_buffer[i].empty()) return kSuccess;
    if (const int32_t r = ConvertSidewaysText(station); r != kSuccess) return r;
    const uint8_t s = StationByteOf(station);
    AppendFinalLineFeed(print_state_.build_list, s);
    if (print_state_.transaction_mode[i] == ptr::kTransaction) {
      for (auto& p : print_state_.build_list) print_state_.transaction_list[i].push_back(std::move(p));
      print_state_.build_list.clear();
      return kSuccess;
    }
    MergeLinePackets(print_state_.build_list, s);
    AddEmptyJobCommand(print_state_.build_list);
    return SubmitPacketList(station, print_state_.build_list, CommandKind::Async);
  }();
  SetResultCode(rc);
  trace_.TraceLong(trace_ids_[0], "mRPr", 2, rc, result_code_extended_);
  return rc;
}

int32_t CPOSPrinter::ValidateData(int32_t station, const BStr& data) {
  const std::string bytes = Bytes(data, binary_conversion_);
  trace_.TraceStr(trace_ids_[0], "MVDt", std::string_view(bytes), 1, station);
  ClearResultCodes();
  const int32_t rc = [&]() -> int32_t {
    if (!CheckOpenClaimedEnabled()) return result_code_;
    if (const int32_t r = CheckStationPresent(station); r != kSuccess) return r;
    if (bytes.empty()) return kIllegal;
    std::vector<uint8_t> line;
    CPrintContext c;
    c.Station = station;
    c.StationByte = StationByteOf(station);
    c.Line = &line;
    c.Input = bytes.c_str();
    FillStationContext(c, station);
    return ValidatePrintData(c);
  }();
  SetResultCode(rc);
  trace_.TraceLong(trace_ids_[0], "mVDt", 2, rc, result_code_extended_);
  return rc;
}

}  // namespace opos::tqprtso

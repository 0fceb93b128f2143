// Enabling and the scanner's command sequences: what is written to the scanner when it is
// enabled, disabled, announces itself or comes back from a power failure, the port writes, and the
// CheckHealth and DirectIO commands.
#include <array>
#include <chrono>

#include "framework/gen1/core/so_module.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "so/TqScanSO/messages.h"
#include "so/TqScanSO/scanner.h"

namespace opos::tqscanso {

namespace ps = platform::serial;
namespace g1 = opos::gen1;

namespace {

constexpr std::size_t kMaxExtraList = 64;

}  // namespace

void CScanner::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  std::lock_guard lk(write_lock_);
  if (!port_) return;
  ps::IoResult r = port_->write(bytes, write_ov_.get());
  if (r.pending()) {
    r = port_->get_overlapped_result(*write_ov_, true);
    write_event_->reset();
  }
  if (r.ok() && r.bytes == bytes.size()) return;
  if (device_enabled_) {
    result_code_ = kFailure;
    result_code_extended_ = 0;
    auto e = std::make_unique<g1::CErrorEventRec>();
    e->Type = g1::kErrorEvent;
    e->Value = kFailure;
    e->ErrorLocus = opos::kLocusOutput;
    e->ErrorResponse = opos::kResponseClear;
    queue_.Queue(std::move(e));
  }
}

void CScanner::Pause() { platform::thread::sleep_ms(kPauseMs); }

void CScanner::Purge() {
  // A port that cannot purge is broken, and the next read or write says so.
  if (port_) (void)port_->purge_comm(ps::kPurgeAll);
}

void CScanner::SendDualBarcode(const std::string& command) {
  for (int i = 0; i < 8; ++i) {
    const uint32_t start = platform::clock::tick_count();
    Write(command);
    if (platform::clock::tick_count() - start < 1000) return;
  }
  ReportEvent(MSG_DUAL_TIMEOUT);
}

// A pair is sent while its second byte is CR; the list ends at its first zero byte.
void CScanner::SendExtraList(const std::string& list) {
  for (std::size_t i = 0; i + 1 < list.size() && list[i] != '\0'; i += 2) {
    if (list[i + 1] != kCR) break;
    Pause();
    Write(list.substr(i, 2));
  }
}

// The handheld scanner's stored J request and extra commands.
void CScanner::SendJAndExtraList() {
  bool j;
  std::string list;
  {
    std::lock_guard lk(config_mu_);
    j = j_requested_;
    list = extra_list_;
  }
  if (j) {
    Pause();
    Write(kJCommand);
  }
  SendExtraList(list);
}

void CScanner::ResendStoredConfiguration() {
  std::optional<std::string> dual, mode;
  bool j, l;
  std::string list;
  {
    std::lock_guard lk(config_mu_);
    dual = dual_command_;
    mode = mode_command_;
    j = j_requested_;
    l = l_requested_;
    list = extra_list_;
  }
  const bool n_answer = model_answer_ == ModelAnswer::N;
  if (dual) SendDualBarcode(*dual);
  if (mode) {
    Pause();
    Write(*mode);
  }
  if (j && !n_answer) {
    Pause();
    Write(kJCommand);
  }
  if (l && !n_answer) {
    Pause();
    Write(kLCommand);
  }
  SendExtraList(list);
}

void CScanner::SetupSequence() {
  if (kind_ == ScannerKind::TableTop) {
    Write(kSmallFCommand);
    Pause();
    ResendStoredConfiguration();
  } else if (kind_ == ScannerKind::Default) {
    SendJAndExtraList();
  } else if (kind_ == ScannerKind::VrxTableTop) {
    Write(kSmallJCommand);
  }
  if (device_enabled_) {
    Pause();
    Write(kPreEnableCommand);
    Pause();
    Write(kind_ == ScannerKind::VrxHand ? "R\r" : "\x88\r");
  }
  {
    std::lock_guard lk(init_mu_);
    initialised_ = true;
  }
  init_cv_.notify_all();
}

int32_t CScanner::SetDeviceEnabled(bool on) {
  if (!claimed_) return kNotClaimed;
  if (PowerFailSet()) {
    power_status_ = kNoHardware;
    initialised_ = false;
    Purge();
  } else if (power_status_ == kNoHardware) {
    Purge();
    if (kind_ == ScannerKind::Default) {
      platform::thread::sleep_ms(2000);
      power_status_ = 0;
      Write(kPowerReturnCommand);
    } else if (kind_ == ScannerKind::TableTop) {
      if (!cts_present_) {
        device_enabled_ = false;
        return kNoHardware;
      }
      // The scanner announces itself when it is ready and the reader then sets it up. The
      // device is not enabled yet, so the reader is told to take the announcement all the same:
      // otherwise it would drop it as input of a disabled device and this wait would always
      // run its full 5 s.
      awaiting_announcement_ = true;
      Write(kSmallJCommand);
      power_status_ = 0;
      {
        std::unique_lock lk(init_mu_);
        init_cv_.wait_for(lk, std::chrono::milliseconds(5000), [&] { return initialised_.load(); });
      }
      awaiting_announcement_ = false;
    } else {
      power_status_ = 0;
    }
  }
  if (on) {
    if (power_status_ == kNoHardware) {
      device_enabled_ = false;
      return kNoHardware;
    }
    if (kind_ == ScannerKind::TableTop && !cts_present_) {
      device_enabled_ = false;
      return kNoHardware;
    }
    device_enabled_ = true;
    EnableSequence();
    PowerStateAfterEnable();
    if (power_state_ == kPowerOnline) last_reported_ = kPowerOnline;
    return kSuccess;
  }
  device_enabled_ = false;
  DisableSequence();
  power_state_ = kPowerUnknown;
  return kSuccess;
}

void CScanner::EnableSequence() {
  switch (kind_) {
    case ScannerKind::Default: {
      {
        std::lock_guard lk(scan_time_lock_);
        scan_start_ = platform::clock::tick_count();
        if (scan_start_ == 0) scan_start_ = 1;
      }
      Write(EnableCommand(kind_));
      SendJAndExtraList();
      break;
    }
    case ScannerKind::TableTop:
      Pause();
      Write(kPreEnableCommand);
      Pause();
      Write(EnableCommand(kind_));
      break;
    case ScannerKind::Oem:
    case ScannerKind::VrxHand:
      Write(EnableCommand(kind_));
      break;
    case ScannerKind::VrxTableTop:
      if (!initialised_) {
        Write(kSmallJCommand);
        initialised_ = true;
      }
      Pause();
      Write(kPreEnableCommand);
      Pause();
      Write(EnableCommand(kind_));
      break;
    case ScannerKind::VrxKorven:
      if (port_) {
        std::lock_guard lk(write_lock_);
        // A port without modem lines (a pseudo-terminal) has no DTR or RTS to raise.
        (void)port_->escape_comm_function(ps::kSetDtr);
        (void)port_->escape_comm_function(ps::kSetRts);
      }
      initialised_ = true;
      break;
    default:
      break;
  }
}

void CScanner::DisableSequence() {
  switch (kind_) {
    case ScannerKind::Default: {
      uint32_t seconds = 0;
      {
        std::lock_guard lk(scan_time_lock_);
        if (scan_start_ != 0) seconds = (platform::clock::tick_count() - scan_start_) / 1000;
        const bool running = scan_start_ != 0;
        scan_start_ = 0;
        if (running && ras_.IsOpen()) ras_.AddCounter(0, static_cast<int32_t>(seconds));
      }
      Write(DisableCommand(kind_));
      break;
    }
    case ScannerKind::TableTop:
      Write(DisableCommand(kind_));
      Pause();
      {
        std::lock_guard lk(scan_time_lock_);
        scan_time_pending_ = true;
        Write(kScanTimeRequest);
      }
      platform::thread::sleep_ms(200);
      break;
    case ScannerKind::Oem:
    case ScannerKind::VrxHand:
    case ScannerKind::VrxTableTop:
      Write(DisableCommand(kind_));
      break;
    case ScannerKind::VrxKorven:
      if (port_) {
        std::lock_guard lk(write_lock_);
        // A port without modem lines (a pseudo-terminal) has no DTR or RTS to drop.
        (void)port_->escape_comm_function(ps::kClrDtr);
        (void)port_->escape_comm_function(ps::kClrRts);
      }
      break;
    default:
      break;
  }
}

// ------------------------------------------------------------------------------------------
// CheckHealth and DirectIO

int32_t CScanner::CheckHealth(int32_t level) {
  if (!claimed_) return SetResultCode(kNotClaimed);
  if (!device_enabled_) return SetResultCode(kDisabled);
  switch (level) {
    case kHealthInternal: {
      const bool cts = port_ && (port_->get_comm_modem_status().status & ps::kMsCtsOn) != 0;
      SetCheckHealthText(cts || !ChecksCtsAtClaim(kind_) ? "Internal HCheck:Complete" : "Internal HCheck: No CTS");
      return SetResultCode(kSuccess);
    }
    default:
      return HealthCheckNotSupported(level);
  }
}

// The scanner's own commands: 1 dual bar codes, 2 reading mode, 3 the extra command list, 4 and 5
// the J and L commands. Each is kept and sent again after a claim or a power return.
int32_t CScanner::ClassDirectIO(int32_t command, int32_t* data, BStr* string) {
  const int32_t value = data ? *data : 0;
  std::string text;
  if (string) {
    std::array<char, 256> buffer{};
    g1::CopyBstrToChars(*string, buffer.data(), 127);
    text = buffer.data();
  }
  const bool n_answer = model_answer_ == ModelAnswer::N;
  const bool dual_kind = kind_ == ScannerKind::TableTop || kind_ == ScannerKind::Oem;
  switch (command) {
    case 1: {
      if (!dual_kind) return kIllegal;
      const std::string bytes = binary_conversion_ == 0 ? text : FromBinaryForm(text, binary_conversion_);
      auto cmd = BuildDualBarcode(bytes.substr(0, bytes.find('\0')));
      if (!cmd) return kIllegal;
      {
        std::lock_guard lk(config_mu_);
        dual_command_ = *cmd;
      }
      if (claimed_) SendDualBarcode(*cmd);
      return kSuccess;
    }
    case 2: {
      static constexpr char kModes[] = {'A', 'I', 'M', 'N', 'O'};
      if (!dual_kind || value < 1 || value > 5 || (value == 5 && n_answer)) return kIllegal;
      const std::string cmd = std::string(1, kModes[value - 1]) + kCR;
      {
        std::lock_guard lk(config_mu_);
        mode_command_ = cmd;
      }
      if (claimed_) Write(cmd);
      return kSuccess;
    }
    case 3: {
      std::string pair;
      {
        std::lock_guard lk(config_mu_);
        if (value == -1) {
          extra_list_.clear();
          return kSuccess;
        }
        if (extra_list_.size() >= kMaxExtraList) return kIllegal;
        pair = std::string(1, static_cast<char>(value & 0xFF)) + kCR;
        extra_list_ += pair;
      }
      if (claimed_) Write(pair);
      return kSuccess;
    }
    case 4:
    case 5: {
      if (n_answer) return kIllegal;
      {
        std::lock_guard lk(config_mu_);
        (command == 4 ? j_requested_ : l_requested_) = true;
      }
      if (claimed_) Write(command == 4 ? kJCommand : kLCommand);
      return kSuccess;
    }
    default:
      return kIllegal;
  }
}

}  // namespace opos::tqscanso

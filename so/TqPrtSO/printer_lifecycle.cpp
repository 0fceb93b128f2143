// The printer's life cycle: OpenService reads the device key and opens the framework pieces and
// the delivery thread, Claim takes the port's claim, opens and sets up the port and starts the
// port thread (and the slip's threads), Release and Close undo those steps in reverse order.
// CheckHealth and ClearOutput live here too.
#include <algorithm>
#include <cctype>
#include <span>

#include "framework/gen1/core/so_module.h"
#include "opos/pos_printer.h"
#include "platform/codepage/codepage.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso {

namespace pc = platform::com;
namespace ps = platform::serial;
namespace psync = platform::sync;
namespace reg = platform::registry;
namespace g1 = opos::gen1;

namespace {

constexpr std::string_view kCounterNames[kPrinterCounters] = {
    "ReceiptPrintLineCount       ", "JournalPrintLineCount       ", "SlipPrintLineCount          ",
    "ReceiptCutCount             ", "ReceiptStampCount           ", "ResponceTimeoutErrorCount   ",
    "BCCErrorCount               ", "CommandErrorCount           ", "MechanicalErrorCount        ",
    "OverCurrentErrorCount       ", "MemoryErrorCount            ", "ReceiptHeadOverheatCount    ",
    "JournalHeadOverheatCount    ", "SequenceNumberErrorCount    ", "HWRASDataWriteErrorCount    ",
    "HWPaperFeedMechanismCount   ", "HWReceiptHeadLineCount      ", "HWJournalHeadLineCount      ",
    "HWReceiptCutCount           ", "HWTotalPowerONTime          ",
};

constexpr const char* kDeviceKeyRoot = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter";

// The port of a printer that is never switched on with its terminal: no start-up wait.
bool IsAlwaysOnPort(std::string_view port) {
  constexpr std::string_view kPort = "\\\\.\\ZMRPTR";
  return port.size() == kPort.size() && std::equal(port.begin(), port.end(), kPort.begin(), [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
         });
}

}  // namespace

// ------------------------------------------------------------------------------------------
// OpenService / Close

void CPOSPrinter::ReadSettings(const reg::CRegUty& key) {
  ReadDeviceValues(key, settings_, print_mode_);
  if (settings_.PrinterModel == kModelVrxDot) {
    device_description_ = "Orvanta RD20, RD21 POS Printer";
    device_name_text_ = "RD20 POS Printer";
  }
}

int32_t CPOSPrinter::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  // The device class named by the Control Object does not choose the key.
  const std::string name = g1::BstrToAnsi(device_name);
  const std::string key_path = std::string(kDeviceKeyRoot) + "\\" + name;
  if (opened_) return SetResultCode(kIllegal);
  {
    reg::CRegUty key;
    if (key.Open(reg::local_machine(), key_path, reg::kKeyRead) != 0) return SetResultCode(kNoExist);
    device_name_ = logical_device_name_ = name;
    device_key_ = key_path;
    ReadSettings(key);
  }
  const uint32_t acp = platform::codepage::ansi_code_page();
  ReadCommonCapabilities(device_key_, acp, settings_);
  ReadStationCapabilities(device_key_, Station::Journal, settings_);
  ReadStationCapabilities(device_key_, Station::Receipt, settings_);
  ReadStationCapabilities(device_key_, Station::Slip, settings_);

  async_mode_ = 0;
  flag_when_idle_ = 0;
  map_mode_ = ptr::kMapDots;
  cap_transaction_ = 1;
  first_enable_ = true;
  pitch_probe_done_ = false;
  hw_counters_probed_ = false;
  suppress_error_log_ = false;
  DeriveFromModel(acp, settings_);
  if (settings_.PrinterModel != kModelThermal) {
    journal_.FontType = journal_.FontTypeCopy = 0;
    receipt_.FontType = receipt_.FontTypeCopy = 0;
  }
  message_language_ = acp == 932 ? 0 : 1;

  device_class_ = g1::BstrToAnsi(device_class);
  // Shift JIS "POS printer" under code page 932.
  const std::string description = message_language_ == 0 ? "POS\x83\x76\x83\x8A\x83\x93\x83\x5E" : " POSPrinter ";
  if (const int32_t rc = ras_.Open(device_class_, device_name_, description, settings_.PortName, kEventSource, "",
                                   kPrinterCounters, kCounterNames, kEventSource);
      rc != 0)
    return SetResultCode(rc);

  pending_count_ = 0;
  waiting_kinds_ = 0;
  if (!co_.Open(control, g1::CDllToCO::kOutputMask, logical_device_name_)) {
    ras_.Close();
    return SetResultCode(kNoService);
  }

  // An existing power-fail event keeps its state: the power supply's Service Object owns it.
  power_fail_event_ = std::move(psync::Event::create(g1::kPowerFailEventName, true, false).object);
  bool made = power_fail_event_ != nullptr;
  for (auto& e : done_events_) {
    e = std::move(psync::Event::create("", false, false).object);
    made = made && e != nullptr;
  }
  for (auto* e : {&comm_wake_, &answered_event_, &monitor_wake_}) {
    *e = std::move(psync::Event::create("", false, false).object);
    made = made && *e != nullptr;
  }
  // The overlapped operations' events are manual-reset.
  for (auto* e : {&comm_event_, &read_event_, &write_event_}) {
    *e = g1::NewUnnamedEvent();
    made = made && *e != nullptr;
  }
  if (made) {
    read_ov_ = std::make_unique<ps::Overlapped>(read_event_.get());
    write_ov_ = std::make_unique<ps::Overlapped>(write_event_.get());
  }
  if (!made) {
    CloseOpenedObjects();
    return SetResultCode(kFailure);
  }

  ResetRunTimeState();
  opened_ = true;
  if (!queue_.Start()) {
    opened_ = false;
    CloseOpenedObjects();
    return SetResultCode(kFailure);
  }
  queue_.Wake();

  OpenTrace("POSPrinter", settings_.TraceEnable, settings_.TraceTick, settings_.TraceSeparate ? "MPE" : "MP");
  BindTraceToDelivery(settings_.TraceSeparate ? 2 : 0);
  return SetResultCode(kSuccess);
}

void CPOSPrinter::ResetRunTimeState() {
  sequence_counter_ = 0;
  output_id_ = 1;
  state_ = kStateIdle;
  queue_.SetFreezeEvents(false);
  claimed_ = false;
  device_enabled_ = false;
  result_code_extended_ = 0;
  cap_power_reporting_ = kPowerReportingStandard;
  power_notify_ = kPowerNotifyDisabled;
  power_state_ = kPowerUnknown;
  error_station_ = 0;
  error_level_ = ptr::kErrorLevelNone;
  {
    std::lock_guard lk(error_string_lock_);
    error_string_.clear();
  }
  rotate_special_ = ptr::kRotateNormal;
  print_state_.insertion_mode = false;
  print_state_.removal_mode = false;
  slp_chars_surplus_ = 0;
  journal_rotation_ = {0, 0, settings_.PrinterKind == kThermal ? 1 : 0};
  SetStopping(false);
  initialising_ = false;
  printer_reset_seen_ = false;
  reset_in_progress_ = false;
  hw_counters_supported_ = false;
  print_state_.char_map_table.clear();
  character_set_ = 0;
  sensors_.cover_open = 0;
  sensors_.jrn_empty = sensors_.jrn_near_end = sensors_.rec_empty = sensors_.rec_near_end = sensors_.slp_empty =
      sensors_.slp_near_end = 0;
  for (StationSettings* st : {&journal_, &receipt_, &slip_}) {
    st->LineChars = st->LineHeight = st->LineSpacing = st->LineWidth = st->LetterQuality = 0;
    st->LinesToPaperCut = st->LinesNearEndToEnd = st->MaxLines = 0;
    st->SidewaysMaxLines = st->SidewaysMaxChars = 0;
  }
}

void CPOSPrinter::CloseOpenedObjects() {
  co_.Detach();
  CloseDelivery();
  read_ov_.reset();
  write_ov_.reset();
  power_fail_event_.reset();
  for (auto& e : done_events_) e.reset();
  for (auto* e : {&comm_wake_, &answered_event_, &monitor_wake_, &comm_event_, &read_event_, &write_event_}) e->reset();
  if (ras_.IsOpen()) ras_.Close();
}

int32_t CPOSPrinter::Close() {
  if (!opened_) return SetResultCode(kClosed);
  ClearResultCodes();
  if (co_.DisableEvents() == 1) return SetResultCode(kBusy);
  co_.SetEventsEnabled(false);
  SetStopping(true);
  if (claimed_) Release();
  // Detaching first frees a delivery that still waits for the window; the thread then deletes
  // what is left in the queue as it ends.
  co_.Detach();
  queue_.Stop();
  CloseOpenedObjects();
  print_state_.char_map_table.clear();
  state_ = kStateClosed;
  opened_ = false;
  SetStopping(false);
  CloseTrace();
  return SetResultCode(kSuccess);
}

// ------------------------------------------------------------------------------------------
// Claim / Release

int32_t CPOSPrinter::Claim(int32_t timeout) {
  ClearResultCodes();
  if (!opened_) return SetResultCode(kClosed);
  if (claimed_) return SetResultCode(kSuccess);
  psync::Opened<psync::Claim> made = psync::Claim::create(g1::ClaimName(settings_.PortName));
  if (!made) return SetResultCode(kFailure);  // the name is taken by another kind of object
  claim_ = std::move(made.object);
  psync::Waitable* also[] = {power_fail_event_.get()};
  // The claim comes first: while it is free, a power failure does not stop it.
  const psync::WaitResult w = claim_->wait(static_cast<uint32_t>(timeout), also);
  if (!w.acquired() || w.index != 0) {
    claim_.reset();
    return SetResultCode(w.acquired() ? kNoHardware : kTimeout);
  }
  // An abandoned claim was held by an owner that died: it is this object's now all the same.

  if (OpenPort() != kSuccess) {
    GiveBackClaim();
    return SetResultCode(kFailure);
  }
  purging_ = false;
  error_pending_ = false;
  pending_error_events_ = 0;
  poll_result_code_ = 0;
  poll_result_code_extended_ = 0;
  initialising_ = false;
  printer_reset_seen_ = false;
  reset_in_progress_ = false;
  recovery_station_ = ptr::kJournalReceipt;
  last_reply_ = last_reply50_ = last_reply20_ = 0;
  pending_count_ = 0;
  waiting_kinds_ = 0;
  if (!StartDeviceThreads()) {
    ClosePort();
    GiveBackClaim();
    return SetResultCode(kFailure);
  }
  slip_timer_value_ = 0;

  claimed_ = true;
  co_.SetEventsEnabled(true);
  SetStopping(false);
  return SetResultCode(kSuccess);
}

bool CPOSPrinter::StartDeviceThreads() {
  comm_stop_ = false;
  monitor_stop_ = false;
  comm_thread_ = std::make_unique<platform::thread::Thread>([this] { return CommThreadBody(); });
  comm_thread_->resume();
  if (!settings_.Slip.Present) return true;
  slip_monitor_thread_ = std::make_unique<platform::thread::Thread>([this] { return SlipMonitorBody(); });
  slip_monitor_thread_->resume();
  if (!slip_timer_.Start()) {
    StopSlipThreads();
    StopCommThread();
    return false;
  }
  return true;
}

void CPOSPrinter::StopCommThread() {
  comm_stop_ = true;
  WakeCommThread();
  comm_thread_.reset();  // waits for its end, which flushes the queues
}

void CPOSPrinter::StopSlipThreads() {
  monitor_stop_ = true;
  ResumeSlipMonitor();
  slip_monitor_thread_.reset();
}

int32_t CPOSPrinter::OpenPort() {
  ps::OpenResult opened = ps::open_port(settings_.PortName, ps::kGenericRead | ps::kGenericWrite, 0);
  if (!opened) return kFailure;
  {
    std::lock_guard lk(port_lock_);
    port_ = std::shared_ptr<ps::Port>(std::move(opened.port));
  }
  // A port that does not take its set-up cannot serve the printer: the claim fails as when the
  // port cannot be opened. Purges and modem lines are not checked: a purge that fails leaves what
  // the next read reports, and a port without modem lines (a pseudo-terminal) has no DTR to drop.
  const auto refused = [this] {
    ClosePort();
    return kFailure;
  };
  (void)port_->purge_comm(ps::kPurgeAll);
  if (port_->set_comm_timeouts({50, 40, 40, 0, 1000}) != ps::kErrorSuccess) return refused();
  if (port_->setup_comm(124, 8192) != ps::kErrorSuccess) return refused();
  if (port_->get_comm_state(port_dcb_) != ps::kErrorSuccess) return refused();
  // A port whose DTR was on has a printer that was just switched on with it.
  if (port_dcb_.dtr_control() != ps::kDtrControlDisable && !IsAlwaysOnPort(settings_.PortName)) {
    const uint64_t now = tick_.Now();
    startup_tick_ = now;
    startup_deadline_ = now + kStartupWindowMs;
  }
  ps::Dcb dcb = port_dcb_;
  // A setting the parser does not take leaves the line as the port has it.
  (void)ps::build_comm_dcb(settings_.PortSettings, dcb);
  dcb.set_flag(ps::kDcbBinary, true);
  dcb.set_rts_control(ps::kRtsControlDisable);
  dcb.set_flag(ps::kDcbOutxCtsFlow, false);
  dcb.set_flag(ps::kDcbOutxDsrFlow, false);
  dcb.set_dtr_control(ps::kDtrControlDisable);
  dcb.set_flag(ps::kDcbDsrSensitivity, false);
  dcb.set_flag(ps::kDcbOutX, false);
  dcb.set_flag(ps::kDcbInX, false);
  dcb.set_flag(ps::kDcbNull, false);
  if (port_->set_comm_state(dcb) != ps::kErrorSuccess) return refused();
  port_dcb_ = dcb;
  if (port_->set_comm_mask(ps::kEvRxChar | ps::kEvErr) != ps::kErrorSuccess) return refused();
  (void)port_->escape_comm_function(ps::kClrDtr);
  return kSuccess;
}

int32_t CPOSPrinter::ReopenPortIfRemoved() {
  if (!claimed_ && !opened_) return kFailure;
  if (const std::shared_ptr<ps::Port> port = Port()) {
    if (port->clear_comm_error().error != ps::kErrorDeviceNotConnected) return kSuccess;
  }
  std::lock_guard reopen(reopen_lock_);
  if (const std::shared_ptr<ps::Port> port = Port()) {
    if (port->clear_comm_error().error != ps::kErrorDeviceNotConnected) return kSuccess;  // another caller did
  }
  // Its old handle is gone with the printer; the port thread takes the new one at its next turn.
  const int32_t rc = OpenPort();
  WakeCommThread();
  return rc;
}

void CPOSPrinter::ClosePort() {
  std::lock_guard lk(port_lock_);
  port_.reset();
}

void CPOSPrinter::GiveBackClaim() {
  if (claim_) claim_->release();
  claim_.reset();
}

void CPOSPrinter::SetStopping(bool on) {
  closing_ = on;
  queue_.SetClosing(on);
}

int32_t CPOSPrinter::Release() {
  ClearResultCodes();
  if (!opened_) return SetResultCode(kClosed);
  if (!claimed_) return SetResultCode(kIllegal);
  if (co_.DisableEvents() == 1) return SetResultCode(kBusy);
  co_.SetEventsEnabled(false);
  SetStopping(true);
  if (device_enabled_) Disable();

  ClearOutputState();
  StopSlipThreads();
  if (hw_counters_supported_) {
    // The printer's counters as it goes, and what the application changed written back; the link
    // is still up for it.
    closing_ = false;
    (void)WritePendingHwCounters(ReadHwCounters());  // a printer that does not answer keeps the block's values
    closing_ = true;
  }
  StopCommThread();
  slip_timer_.Stop();
  slip_timer_value_ = 0;

  DropPrintState();
  ClosePort();
  GiveBackClaim();
  queue_.Clear();
  error_pending_ = false;
  pending_error_events_ = 0;
  poll_result_code_ = 0;
  poll_result_code_extended_ = 0;
  claimed_ = false;
  result_code_extended_ = 0;
  return SetResultCode(kSuccess);
}

void CPOSPrinter::DropPrintState() {
  for (std::string& s : print_state_.sideways_buffer) s.clear();
  for (PacketList& l : print_state_.transaction_list) l.clear();
  print_state_.build_list.clear();
  print_state_.second_list.clear();
  print_state_.transaction_mode = {ptr::kTransactionNormal, ptr::kTransactionNormal, ptr::kTransactionNormal};
  print_state_.rotation_mode[kRec] = ptr::kRotateNormal;
  print_state_.rotation_mode[kSlp] = ptr::kRotateNormal;
}

// ------------------------------------------------------------------------------------------
// CheckHealth / ClearOutput

int32_t CPOSPrinter::CheckHealth(int32_t level) {
  ClearResultCodes();
  if (!CheckOpenClaimedEnabled()) return result_code_;
  const std::size_t in_flight = SendQueue.Count() + AnswerQueue.Count();
  const int32_t station = recovery_station_;
  const bool busy = station == ptr::kSlip || station == ptr::kJournalSlip
                        ? error_pending_ || in_flight >= 2
                        : state_ == kStateBusy || error_pending_ || in_flight > 0;
  if (busy) return SetResultCode(kBusy);
  switch (level) {
    case kHealthInternal: {
      // The printer's self-check, waited for.
      const int32_t rc = SendCommand(0, cmd::kSelfCheck, CommandKind::Sync);
      if (rc == kSuccess)
        SetCheckHealthText("Internal HCheck: Successful");
      else if (rc != kBusy)
        SetCheckHealthText("Internal HCheck: Fail");
      return SetResultCode(rc);
    }
    case kHealthExternal:
    case kHealthInteractive:
      return HealthCheckNotSupported(level);
    default:
      return SetResultCode(kIllegal);
  }
}

int32_t CPOSPrinter::ClearOutput() {
  ClearResultCodes();
  if (!claimed_) return SetResultCode(kNotClaimed);
  (void)ReopenPortIfRemoved();  // a printer still away fails the resynchronisation below
  const bool dbcs = print_state_.dbcs_mode;
  purging_ = true;
  JobRefs waiting = DrainQueues(dbcs);
  DropPrintState();
  if (!dbcs) pending_count_ = 0;
  purging_ = false;
  print_state_.insertion_mode = false;
  print_state_.removal_mode = false;
  slip_timer_value_ = 0;
  queue_.ClearOutputErrors();
  ReleaseWaiters(waiting, ptr::kExtDiscarded);
  waiting_kinds_ = 0;
  error_pending_ = false;
  pending_error_events_ = 0;
  WakeCommThread();

  int32_t result = kSuccess;
  if (device_enabled_) {
    const int32_t rc = ResyncPrinter();
    // A dot-impact printer that reported its cover open releases the slip station.
    if (rc == kSuccess && settings_.PrinterKind == kDotImpact && (last_reply_ & 0x20) && CheckPowerFail() == kSuccess &&
        !error_pending_ && claimed_)
      (void)SendCommand(ptr::kSlip, cmd::kSlipClose, CommandKind::Sync);  // the output was cleared whatever it answers
    if (rc != kSuccess && rc != kBusy && rc != kTimeout && rc != kNoHardware) result = rc;
  }
  // A success leaves no extended code behind, also not the one the drained waiters were given.
  if (result == kSuccess) result_code_extended_ = 0;
  if (dbcs) {
    // The double-byte path answers what the resynchronisation left: drain everything again.
    queue_.ClearOutputErrors();
    ClearOutputState();
  }
  poll_result_code_ = 0;
  poll_result_code_extended_ = 0;
  state_ = kStateIdle;
  return SetResultCode(result);
}

}  // namespace opos::tqprtso

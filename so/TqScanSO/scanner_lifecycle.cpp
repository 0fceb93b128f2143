// The scanner's life cycle: OpenService reads the settings and opens the framework pieces,
// ClaimDevice opens and sets up the port and starts the reader, ReleaseDevice and CloseService
// undo those steps in reverse order.
#include <span>

#include "framework/gen1/core/so_module.h"
#include "opos/opos.h"
#include "platform/codepage/codepage.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "so/TqScanSO/messages.h"
#include "so/TqScanSO/scanner.h"

namespace opos::tqscanso {

namespace pc = platform::com;
namespace ps = platform::serial;
namespace psync = platform::sync;
namespace g1 = opos::gen1;

namespace {

constexpr std::string_view kCounterNames[6] = {
    "TotalScanningTime           ", "MotorAlarmCount             ", "LaserAlarmCount             ",
    "ROMAlarmCount               ", "RAMAlarmCount               ", "ASICAlarmCount              ",
};

}  // namespace

int32_t CScanner::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  if (opened_) return SetResultCode(kIllegal);
  {
    std::lock_guard lk(config_mu_);
    extra_list_.clear();
  }
  {
    std::lock_guard lk(scan_time_lock_);
    scan_start_ = 0;
    scan_time_pending_ = false;
  }
  cutter_.DropCarry();

  device_class_ = g1::BstrToAnsi(device_class);
  device_name_ = g1::BstrToAnsi(device_name);
  device_key_ = std::string(kServiceOposKey) + "\\Scanner\\" + device_name_;
  platform::registry::CRegUty key;
  if (key.Open(platform::registry::local_machine(), device_key_, platform::registry::kKeyRead) != 0)
    return SetResultCode(kNoExist);
  port_name_ = key.ReadString("Port").value_or("COM4");
  init_string_ = key.ReadString("Port_Initialize_String").value_or("9600,E,8,1");
  // The sentinel is one byte: the value's low byte, a carriage return when that is 0.
  const auto sentinel = static_cast<uint8_t>(key.ReadLong("EndSentinel") & 0xFF);
  sentinel_ = sentinel == 0 ? '\r' : static_cast<char>(sentinel);
  cutter_.SetSentinel(sentinel_);
  trace_enable_ = key.ReadBoolDefTrue("Trace_Enable");
  trace_tick_ = key.ReadBool("Trace_Tick");
  kind_ = ParseScannerType(key.ReadString("ScannerType"));
  cap_power_reporting_ = kind_ == ScannerKind::Default ? 1 : 0;
  const ModelTexts model = ModelTextsFor(key.ReadString("Model"));
  device_description_ = std::string(model.DeviceDescription.substr(0, 50));
  device_name_text_ = std::string(model.DeviceName.substr(0, 50));
  timeouts_ = {10, 0, 50, IsVrx(kind_) ? 15u : 0u, IsVrx(kind_) ? 100u : 0u};
  const auto timeout = [&](std::string_view name, uint32_t& field) {
    const int32_t v = key.ReadLong(name);
    if (v != 0) field = static_cast<uint32_t>(v);
  };
  timeout("ReadIntervalTimeout", timeouts_.ReadIntervalTimeout);
  timeout("ReadTotalTimeoutMultiplier", timeouts_.ReadTotalTimeoutMultiplier);
  timeout("ReadTotalTimeoutConstant", timeouts_.ReadTotalTimeoutConstant);
  timeout("WriteTotalTimeoutMultiplier", timeouts_.WriteTotalTimeoutMultiplier);
  timeout("WriteTotalTimeoutConstant", timeouts_.WriteTotalTimeoutConstant);
  key.Close();

  OpenTrace("Scanner", trace_enable_, trace_tick_);

  claim_ = std::move(psync::Claim::create(g1::ClaimName(port_name_)).object);
  power_fail_ = std::move(psync::Event::create(g1::kPowerFailEventName, true, false).object);
  reader_stop_ = g1::NewUnnamedEvent();
  reader_ended_ = g1::NewUnnamedEvent();
  read_event_ = g1::NewUnnamedEvent();
  write_event_ = g1::NewUnnamedEvent();
  ident_event_ = g1::NewUnnamedEvent();
  if (!claim_ || !power_fail_ || !reader_stop_ || !reader_ended_ || !read_event_ || !write_event_ || !ident_event_) {
    CloseTrace();
    return SetResultCode(kFailure);
  }

  if (HasReliabilityBlock()) {
    // Shift JIS texts under code page 932: "handheld scanner", "table-top scanner".
    const bool japanese = platform::codepage::ansi_code_page() == 932;
    std::string description;
    if (kind_ == ScannerKind::Default)
      description = japanese ? "\x83\x6E\x83\x93\x83\x68\x83\x77\x83\x8B\x83\x68\x83\x58\x83\x4C\x83\x83\x83\x69"
                             : "Handheld Scanner";
    else
      description = japanese
                        ? "\x83\x65\x81\x5B\x83\x75\x83\x8B\x83\x67\x83\x62\x83\x76\x83\x58\x83\x4C\x83\x83\x83\x69"
                        : "Table Top Scanner";
    const int32_t counters = CounterCount(kind_);
    const int32_t rc = ras_.Open(device_class_, device_name_, description, port_name_, kEventSource, "", counters,
                                 std::span(kCounterNames, static_cast<std::size_t>(counters)), "TqScanSO");
    if (rc != 0) {
      CloseTrace();
      return SetResultCode(kFailure);
    }
  }
  if (!co_.Open(control, g1::CDllToCO::kInputMask, device_name_)) {
    if (ras_.IsOpen()) ras_.Close();
    CloseTrace();
    return SetResultCode(kNoService);
  }
  ResetCommonProperties();
  {
    std::lock_guard lk(data_lock_);
    decode_data_ = false;
    scan_data_type_ = 0;
  }
  result_code_extended_ = 0;
  model_answer_ = ModelAnswer::None;
  co_.ResetDataCount();
  opened_ = true;
  BindTraceToDelivery();
  return SetResultCode(kSuccess);
}

int32_t CScanner::CloseService() {
  BStr none;
  Statistics(none, nullptr);
  if (!opened_) return SetResultCode(kClosed);
  if (co_.DisableEvents() == 1) return SetResultCode(kBusy);
  co_.SetEventsEnabled(false);
  queue_.SetClosing(true);
  if (device_enabled_) {
    device_enabled_ = false;
    DisableSequence();
  }
  if (claimed_) Release();
  co_.Detach();
  claim_.reset();
  power_fail_.reset();
  reader_stop_.reset();
  reader_ended_.reset();
  read_event_.reset();
  write_event_.reset();
  ident_event_.reset();
  state_ = kStateClosed;
  opened_ = false;
  CloseDelivery();
  queue_.SetClosing(false);
  CloseTrace();
  if (ras_.IsOpen()) ras_.Close();
  return SetResultCode(kSuccess);
}

// ------------------------------------------------------------------------------------------
// ClaimDevice / ReleaseDevice

int32_t CScanner::ClaimDevice(int32_t timeout) {
  if (!opened_) return SetResultCode(kClosed);
  if (claimed_) return SetResultCode(kSuccess);
  psync::Waitable* also[] = {power_fail_.get()};
  const psync::WaitResult w = claim_->wait(static_cast<uint32_t>(timeout), also);
  if (w.status == psync::WaitStatus::Timeout) return SetResultCode(kTimeout);
  // A holder that died left the claim abandoned: it is ours now all the same.
  if (!w.acquired()) return SetResultCode(kFailure);
  if (w.index != 0) return SetResultCode(kNoHardware);

  if (OpenPort() != 0) {
    claim_->release();
    ReportEvent(MSG_NOT_CONNECTED);
    return SetResultCode(kNoHardware);
  }
  power_status_ = PowerFailSet() ? kNoHardware : 0;
  stop_reader_ = false;
  reader_stop_->reset();
  reader_ended_->reset();
  if (!queue_.Start()) {
    ClosePort();
    claim_->release();
    return SetResultCode(kFailure);
  }
  reader_ =
      std::make_unique<platform::thread::Thread>([this] { return ReaderMain(); }, platform::thread::Priority::Highest);
  claimed_ = true;
  reader_->resume();
  ResendStoredConfiguration();
  co_.SetEventsEnabled(true);
  co_.ResetDataCount();
  queue_.SetClosing(false);
  BStr none;
  Statistics(none, nullptr);
  return SetResultCode(kSuccess);
}

int32_t CScanner::OpenPort() {
  ps::OpenResult opened = ps::open_port(port_name_, ps::kGenericRead | ps::kGenericWrite, 0);
  if (!opened) return kFailure;
  port_ = std::move(opened.port);
  read_ov_ = std::make_unique<ps::Overlapped>(read_event_.get());
  wait_ov_ = std::make_unique<ps::Overlapped>(read_event_.get());
  write_ov_ = std::make_unique<ps::Overlapped>(write_event_.get());
  // A port that does not take its set-up cannot serve the scanner: the claim fails as when the
  // port cannot be opened. Purges and modem lines are not checked: a purge that fails leaves
  // what the next read reports, and a port without modem lines (a pseudo-terminal) has no DTR or
  // RTS to raise.
  const auto set_up = [this]() -> bool {
    (void)port_->purge_comm(ps::kPurgeAll);
    if (port_->set_comm_timeouts(timeouts_) != ps::kErrorSuccess) return false;
    if (port_->setup_comm(127, 100) != ps::kErrorSuccess) return false;
    ps::Dcb dcb;
    if (port_->get_comm_state(dcb) != ps::kErrorSuccess) return false;
    // A setting the parser does not take leaves the line as the port has it.
    (void)ps::build_comm_dcb(init_string_, dcb);
    dcb.set_flag(ps::kDcbBinary, true);
    dcb.set_rts_control(ps::kRtsControlEnable);
    dcb.set_flag(ps::kDcbOutxCtsFlow, false);
    dcb.set_flag(ps::kDcbOutxDsrFlow, false);
    dcb.set_dtr_control(ps::kDtrControlEnable);
    dcb.set_flag(ps::kDcbOutX, false);
    dcb.set_flag(ps::kDcbInX, false);
    dcb.set_flag(ps::kDcbNull, false);
    dcb.set_flag(ps::kDcbDsrSensitivity, false);
    dcb.EvtChar = sentinel_;
    if (port_->set_comm_state(dcb) != ps::kErrorSuccess) return false;
    // The 80%-full event wakes the reader for input without a sentinel: a full queue takes
    // nothing more from the line, the next sentinel included.
    if (port_->set_comm_mask(ps::kEvRxFlag | ps::kEvCts | ps::kEvRx80Full) != ps::kErrorSuccess) return false;
    (void)port_->escape_comm_function(ps::kSetDtr);
    (void)port_->escape_comm_function(ps::kSetRts);
    return true;
  };
  if (!set_up()) {
    ClosePort();
    return kFailure;
  }
  platform::thread::sleep_ms(200);
  (void)port_->purge_comm(ps::kPurgeAll);
  const ps::ModemStatus modem = port_->get_comm_modem_status();
  if (!ChecksCtsAtClaim(kind_)) return kSuccess;
  if ((modem.status & ps::kMsCtsOn) != 0) {
    state_ = kStateIdle;
    cts_present_ = true;
    if (kind_ == ScannerKind::VrxHand || kind_ == ScannerKind::VrxTableTop) Write(DisableCommand(kind_));
    if (kind_ == ScannerKind::VrxKorven) {
      (void)port_->escape_comm_function(ps::kClrDtr);
      (void)port_->escape_comm_function(ps::kClrRts);
    }
    return kSuccess;
  }
  state_ = kStateError;
  cts_present_ = false;
  ClosePort();
  return kNoService;
}

void CScanner::ClosePort() {
  std::lock_guard lk(write_lock_);
  port_.reset();
  read_ov_.reset();
  wait_ov_.reset();
  write_ov_.reset();
}

int32_t CScanner::ReleaseDevice() {
  BStr none;
  Statistics(none, nullptr);
  if (!claimed_) return SetResultCode(kIllegal);
  // From inside one of this object's event handlers the delivery cannot end while we wait.
  if (co_.DisableEvents() == 1) return SetResultCode(kBusy);
  Release();
  return SetResultCode(kSuccess);
}

void CScanner::Release() {
  co_.SetEventsEnabled(false);
  queue_.SetClosing(true);
  if (device_enabled_) {
    device_enabled_ = false;
    DisableSequence();
  }
  queue_.Stop();
  StopReader();
  ClosePort();
  claimed_ = false;
  co_.SetEventsEnabled(false);
  co_.ResetDataCount();
  queue_.SetClosing(false);
  claim_->release();
}

void CScanner::StopReader() {
  stop_reader_ = true;
  if (reader_stop_) reader_stop_->set();
  g1::StopWorkerThread(reader_);
}

}  // namespace opos::tqscanso

#include "so/TqScanSO/scanner.h"

#include <array>
#include <chrono>
#include <span>

#include "framework/gen1/core/so_module.h"
#include "framework/gen1/ras/conv_uty.h"
#include "framework/gen1/trace/statistics_xml.h"
#include "opos/opos.h"
#include "opos/scanner.h"
#include "platform/clock/clock.h"
#include "platform/codepage/codepage.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "so/TqScanSO/messages.h"

namespace opos::tqscanso {

namespace pc = platform::com;
namespace ps = platform::serial;
namespace psync = platform::sync;
namespace g1 = opos::gen1;

namespace {

constexpr const char* kPowerFailEventName = "Orvanta PowerFail Event";
constexpr uint32_t kPauseMs = 20;
constexpr uint32_t kIdentWaitMs = 3000;
constexpr std::size_t kMaxExtraList = 64;

constexpr std::string_view kCounterNames[6] = {
    "TotalScanningTime           ", "MotorAlarmCount             ", "LaserAlarmCount             ",
    "ROMAlarmCount               ", "RAMAlarmCount               ", "ASICAlarmCount              ",
};

std::string Bytes(const BStr& s) { return platform::codepage::bstr_to_bytes(s); }
BStr Wide(std::string_view bytes) { return g1::CConvUty().BytesToBstr(bytes, g1::CConvUty::kNone); }

std::unique_ptr<psync::Event> NewEvent() { return std::move(psync::Event::create("", true, false).object); }

// Fields of the equipment list are comma-separated: a comma inside a value from the device or
// the registry would shift every field after it.
std::string Field(std::string value) {
  for (char& c : value)
    if (c == ',') c = ' ';
  return value.empty() ? "N/A" : value;
}

}  // namespace

pc::ModuleLock& ModuleLockOf() {
  static pc::ModuleLock lock;
  return lock;
}

CScanner::CScanner() : AutomationObject(&ModuleLockOf()) {}

CScanner::~CScanner() {
  if (opened_) CloseService();
}

const pc::DispatchMap& CScanner::dispatch_map() const {
  static const pc::DispatchMap map{
      pc::method<&CScanner::GetPropertyNumber>("GetPropertyNumber"),
      pc::method<&CScanner::SetPropertyNumber>("SetPropertyNumber"),
      pc::method<&CScanner::GetPropertyString>("GetPropertyString"),
      pc::method<&CScanner::SetPropertyString>("SetPropertyString"),
      pc::method<&CScanner::OpenService>("OpenService"),
      pc::method<&CScanner::CloseService>("CloseService"),
      pc::method<&CScanner::ClaimDevice>("ClaimDevice"),
      pc::method<&CScanner::ReleaseDevice>("ReleaseDevice"),
      pc::method<&CScanner::CheckHealth>("CheckHealth"),
      pc::method<&CScanner::DirectIO>("DirectIO"),
      pc::method<&CScanner::COFreezeEvents>("COFreezeEvents"),
      pc::method<&CScanner::ClearInput>("ClearInput"),
      pc::method<&CScanner::CompareFirmwareVersion>("CompareFirmwareVersion"),
      pc::method<&CScanner::ResetStatistics>("ResetStatistics"),
      pc::method<&CScanner::RetrieveStatistics>("RetrieveStatistics"),
      pc::method<&CScanner::UpdateFirmware>("UpdateFirmware"),
      pc::method<&CScanner::UpdateStatistics>("UpdateStatistics"),
      pc::method<&CScanner::ClearInputProperties>("ClearInputProperties"),
  };
  return map;
}

bool CScanner::PowerFailSet() const { return power_fail_ && power_fail_->wait(0).acquired(); }

// ------------------------------------------------------------------------------------------
// Properties

int32_t CScanner::GetPropertyNumber(int32_t index) {
  switch (index) {
    case pidx::Claimed:
      return claimed_;
    case pidx::DataEventEnabled:
      return queue_.DataEventEnabled();
    case pidx::DeviceEnabled:
      return device_enabled_;
    case pidx::FreezeEvents:
      return queue_.FreezeEvents();
    case pidx::ResultCode:
      return result_code_;
    case pidx::ResultCodeExtended:
      return result_code_extended_;
    case pidx::ServiceObjectVersion:
      return kServiceObjectVersion;
    case pidx::State:
      return state_;
    case pidx::AutoDisable:
      return queue_.AutoDisable();
    case pidx::BinaryConversion:
      return binary_conversion_;
    case pidx::DataCount:
      return co_.GetDataCount();
    case pidx::PowerNotify:
      return power_notify_;
    case pidx::PowerState:
      return power_state_;
    case pidx::CapPowerReporting:
      return cap_power_reporting_;
    case pidx::CapStatisticsReporting:
      return 1;
    case pidx::DecodeData: {
      std::lock_guard lk(data_lock_);
      return decode_data_;
    }
    case pidx::ScanDataType: {
      std::lock_guard lk(data_lock_);
      return scan_data_type_;
    }
    default:
      return 0;
  }
}

void CScanner::SetPropertyNumber(int32_t index, int32_t value) {
  switch (index) {
    case pidx::DataEventEnabled:
      queue_.SetDataEventEnabled(value != 0);
      Result(kSuccess);
      return;
    case pidx::DeviceEnabled:
      Result(claimed_ ? SetDeviceEnabled(value != 0) : kNotClaimed);
      return;
    case pidx::FreezeEvents:
      queue_.SetFreezeEvents(value != 0);
      Result(kSuccess);
      return;
    case pidx::AutoDisable:
      queue_.SetAutoDisable(value != 0);
      Result(kSuccess);
      return;
    case pidx::BinaryConversion:
      if (value < 0 || value > 2) {
        Result(kIllegal);
        return;
      }
      binary_conversion_ = value;
      Result(kSuccess);
      return;
    case pidx::PowerNotify:
      if (device_enabled_ || cap_power_reporting_ == 0 || (value != 0 && value != 1)) {
        Result(kIllegal);
        return;
      }
      power_notify_ = value;
      Result(kSuccess);
      return;
    case pidx::DecodeData: {
      std::lock_guard lk(data_lock_);
      decode_data_ = value != 0;
      if (!decode_data_) {
        scan_data_label_.clear();
        scan_data_type_ = 0;
      }
      Result(kSuccess);
      return;
    }
    default:
      Result(kIllegal);
      return;
  }
}

BStr CScanner::GetPropertyString(int32_t index) {
  switch (index) {
    case pidx::CheckHealthText:
      return Wide(check_health_text_);
    case pidx::DeviceDescription:
      return Wide(description_);
    case pidx::DeviceName:
      return Wide(name_text_);
    case pidx::ServiceObjectDescription:
      return u"OPOS Scanner Service Object for Talmaro and VRX serial scanners";
    case pidx::ScanData: {
      std::lock_guard lk(data_lock_);
      return Wide(ToBinaryForm(scan_data_, binary_conversion_));
    }
    case pidx::ScanDataLabel: {
      std::lock_guard lk(data_lock_);
      return Wide(ToBinaryForm(scan_data_label_, binary_conversion_));
    }
    default:
      return u"[Error]";
  }
}

void CScanner::SetPropertyString(int32_t, const BStr&) {}

int32_t CScanner::COFreezeEvents(bool freeze) {
  queue_.SetControlObjectFreeze(freeze);
  return 0;
}

int32_t CScanner::ClearInputProperties() {
  {
    std::lock_guard lk(data_lock_);
    scan_data_.clear();
    scan_data_label_.clear();
    scan_data_type_ = 0;
  }
  return Result(kSuccess);
}

int32_t CScanner::ClearInput() {
  result_code_extended_ = 0;
  if (!claimed_) return Result(kNotClaimed);
  queue_.ClearInput();
  co_.ResetDataCount();
  return Result(kSuccess);
}

int32_t CScanner::CompareFirmwareVersion(const BStr&, int32_t*) { return Result(kIllegal); }
int32_t CScanner::ResetStatistics(const BStr&) { return Result(kIllegal); }
int32_t CScanner::UpdateFirmware(const BStr&) { return Result(kIllegal); }
int32_t CScanner::UpdateStatistics(const BStr&) { return Result(kIllegal); }

// ------------------------------------------------------------------------------------------
// Event steps

void CScanner::AutoDisableDevice() {
  if (device_enabled_) SetDeviceEnabled(false);
}

void CScanner::FillDataProperties(g1::CDataEventRec& record) {
  std::lock_guard lk(data_lock_);
  scan_data_.clear();
  scan_data_label_.clear();
  scan_data_type_ = 0;
  if (record.Bytes) {
    scan_data_ = record.Bytes->substr(0, record.Bytes->find('\0'));
    if (decode_data_) {
      DecodedLabel d = DecodeLabel(kind_, scan_data_);
      scan_data_label_ = std::move(d.ScanDataLabel);
      scan_data_type_ = d.ScanDataType;
    }
    record.Bytes.reset();
  }
}

void CScanner::BeforeErrorDelivery(g1::CErrorEventRec&) { state_ = kStateError; }

void CScanner::AfterErrorDelivery(g1::CErrorEventRec&) {
  result_code_ = 0;
  result_code_extended_ = 0;
}

void CScanner::QueueData(std::string label) {
  auto r = std::make_unique<g1::CDataEventRec>();
  r->Type = g1::kDataEvent;
  r->Value = 0;
  r->Bytes = std::move(label);
  queue_.Queue(std::move(r));
}

void CScanner::QueueInputError(int32_t extended) {
  result_code_ = kFailure;
  result_code_extended_ = 0;
  auto r = std::make_unique<g1::CErrorEventRec>();
  r->Type = g1::kErrorEvent;
  r->Value = kFailure;
  r->ResultCodeExtended = extended;
  r->ErrorLocus = opos::kLocusInput;
  r->ErrorResponse = opos::kResponseClear;
  queue_.QueueInputError(std::move(r));
}

void CScanner::QueueStatus(int32_t status) {
  auto r = std::make_unique<g1::CStatusEventRec>();
  r->Type = g1::kStatusUpdateEvent;
  r->Value = status;
  queue_.Queue(std::move(r));
}

void CScanner::ReportPowerState(int32_t state) {
  if (power_notify_ != 1 || last_reported_ == state) return;
  power_state_ = state;
  QueueStatus(state);
  last_reported_ = state;
}

void CScanner::ReportEvent(uint32_t id) {
  if (!ras_.IsOpen()) return;
  ras_.Report(1, static_cast<uint16_t>(platform::eventlog::EventType::error), id, {}, {});
}

// ------------------------------------------------------------------------------------------
// OpenService / CloseService

int32_t CScanner::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  if (opened_) return Result(kIllegal);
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

  device_name_ = Bytes(device_name);
  device_key_ = std::string(kServiceOposKey) + "\\Scanner\\" + device_name_;
  platform::registry::CRegUty key;
  if (key.Open(platform::registry::local_machine(), device_key_, platform::registry::kKeyRead) != 0)
    return Result(kNoExist);
  port_name_ = key.ReadString("Port").value_or("COM4");
  init_string_ = key.ReadString("Port_Initialize_String").value_or("9600,E,8,1");
  std::string claim_name = "RurIvuSO_" + port_name_;
  for (char& c : claim_name)
    if (c == '\\') c = '/';
  sentinel_ = static_cast<char>(key.ReadLong("EndSentinel") & 0xFF);
  if (sentinel_ == 0) sentinel_ = '\r';
  cutter_.SetSentinel(sentinel_);
  trace_.SetTraceEnable(key.ReadBoolDefTrue("Trace_Enable"));
  trace_.SetTraceTick(key.ReadBool("Trace_Tick"));
  kind_ = ParseScannerType(key.ReadString("ScannerType"));
  cap_power_reporting_ = kind_ == ScannerKind::Default ? 1 : 0;
  const ModelTexts model = ModelTextsFor(key.ReadString("Model"));
  description_ = std::string(model.DeviceDescription.substr(0, 50));
  name_text_ = std::string(model.DeviceName.substr(0, 50));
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

  trace_.SetDeviceClass("Scanner");
  int32_t* handles[] = {&trace_id_};
  trace_.Open(device_name_, 1, "M", handles);

  claim_ = std::move(psync::Claim::create(claim_name).object);
  power_fail_ = std::move(psync::Event::create(kPowerFailEventName, true, false).object);
  reader_stop_ = NewEvent();
  reader_ended_ = NewEvent();
  read_event_ = NewEvent();
  write_event_ = NewEvent();
  ident_event_ = NewEvent();
  if (!claim_ || !power_fail_ || !reader_stop_ || !reader_ended_ || !read_event_ || !write_event_ || !ident_event_) {
    trace_.Close(1, handles);
    return Result(kFailure);
  }

  if (HasReliabilityBlock(kind_)) {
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
    const int32_t rc = ras_.Open(Bytes(device_class), device_name_, description, port_name_, kEventSource, "", counters,
                                 std::span(kCounterNames, static_cast<std::size_t>(counters)), "TqScanSO");
    if (rc != 0) {
      trace_.Close(1, handles);
      return Result(kFailure);
    }
  }
  if (!co_.Open(control, g1::CDllToCO::kInputMask, device_name_)) {
    if (ras_.IsOpen()) ras_.Close();
    trace_.Close(1, handles);
    return Result(kNoService);
  }
  state_ = kStateIdle;
  queue_.SetFreezeEvents(false);
  queue_.SetDataEventEnabled(false);
  queue_.SetAutoDisable(false);
  claimed_ = false;
  device_enabled_ = false;
  binary_conversion_ = 0;
  power_notify_ = 0;
  {
    std::lock_guard lk(data_lock_);
    decode_data_ = false;
    scan_data_type_ = 0;
  }
  result_code_extended_ = 0;
  model_answer_ = ModelAnswer::None;
  co_.ResetDataCount();
  opened_ = true;
  co_.TraceId = trace_id_;
  co_.OnTraceSave = [this] { trace_.FileSave(); };
  return Result(kSuccess);
}

int32_t CScanner::CloseService() {
  BStr none;
  Statistics(none, nullptr);
  if (!opened_) return Result(kClosed);
  if (co_.DisableEvents() == 1) return Result(kBusy);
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
  co_.TraceId = -2;
  co_.OnTraceSave = nullptr;
  co_.DestroyWindow();
  queue_.SetClosing(false);
  int32_t* handles[] = {&trace_id_};
  trace_.Close(1, handles);
  if (ras_.IsOpen()) ras_.Close();
  return Result(kSuccess);
}

// ------------------------------------------------------------------------------------------
// ClaimDevice / ReleaseDevice

int32_t CScanner::ClaimDevice(int32_t timeout) {
  if (!opened_) return Result(kClosed);
  if (claimed_) return Result(kSuccess);
  psync::Waitable* also[] = {power_fail_.get()};
  const psync::WaitResult w = claim_->wait(static_cast<uint32_t>(timeout), also);
  if (w.status == psync::WaitStatus::Timeout) return Result(kTimeout);
  // A holder that died left the claim abandoned: it is ours now all the same.
  if (!w.acquired()) return Result(kFailure);
  if (w.index != 0) return Result(kNoHardware);

  if (OpenPort() != 0) {
    claim_->release();
    ReportEvent(MSG_NOT_CONNECTED);
    return Result(kNoHardware);
  }
  power_status_ = PowerFailSet() ? kNoHardware : 0;
  stop_reader_ = false;
  reader_stop_->reset();
  reader_ended_->reset();
  if (!queue_.Start()) {
    ClosePort();
    claim_->release();
    return Result(kFailure);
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
  return Result(kSuccess);
}

int32_t CScanner::OpenPort() {
  ps::OpenResult opened = ps::open_port(port_name_, ps::kGenericRead | ps::kGenericWrite, 0);
  if (!opened) return kFailure;
  port_ = std::move(opened.port);
  read_ov_ = std::make_unique<ps::Overlapped>(read_event_.get());
  wait_ov_ = std::make_unique<ps::Overlapped>(read_event_.get());
  write_ov_ = std::make_unique<ps::Overlapped>(write_event_.get());
  port_->purge_comm(ps::kPurgeAll);
  port_->set_comm_timeouts(timeouts_);
  port_->setup_comm(127, 100);
  ps::Dcb dcb;
  port_->get_comm_state(dcb);
  ps::build_comm_dcb(init_string_, dcb);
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
  port_->set_comm_state(dcb);
  port_->set_comm_mask(ps::kEvRxFlag | ps::kEvCts);
  port_->escape_comm_function(ps::kSetDtr);
  port_->escape_comm_function(ps::kSetRts);
  platform::thread::sleep_ms(200);
  port_->purge_comm(ps::kPurgeAll);
  const ps::ModemStatus modem = port_->get_comm_modem_status();
  if (!ChecksCtsAtClaim(kind_)) return kSuccess;
  if ((modem.status & ps::kMsCtsOn) != 0) {
    state_ = kStateIdle;
    cts_present_ = true;
    if (kind_ == ScannerKind::VrxHand || kind_ == ScannerKind::VrxTableTop) Write(DisableCommand(kind_));
    if (kind_ == ScannerKind::VrxKorven) {
      port_->escape_comm_function(ps::kClrDtr);
      port_->escape_comm_function(ps::kClrRts);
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
  if (!claimed_) return Result(kIllegal);
  // From inside one of this object's event handlers the delivery cannot end while we wait.
  if (co_.DisableEvents() == 1) return Result(kBusy);
  Release();
  return Result(kSuccess);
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

// ------------------------------------------------------------------------------------------
// Statistics

int32_t CScanner::RetrieveStatistics(BStr* statistics) {
  if (!claimed_) return Result(kNotClaimed);
  BStr document = Statistics(statistics ? *statistics : BStr(), nullptr);
  if (statistics) *statistics = std::move(document);
  return Result(kSuccess);
}

// The identification query and the document; empty when not claimed.
BStr CScanner::Statistics(const BStr& request, bool* got_reply) {
  if (!claimed_) return {};
  std::string install = "N/A";
  {
    platform::registry::CRegUty key;
    if (key.Open(platform::registry::local_machine(), device_key_, platform::registry::kKeyRead) == 0) {
      auto v = key.ReadString("InstallDate");
      if (v && !v->empty()) install = *v;
    }
  }
  ident_event_->reset();
  Write(kIdentQuery);
  const bool answered = ident_event_->wait(kIdentWaitMs).acquired();
  ident_event_->reset();
  if (got_reply) *got_reply = answered;
  std::string reply;
  {
    std::lock_guard lk(ident_mu_);
    reply = ident_reply_;
  }
  const Identification id = ParseIdentification(reply);
  std::array<char, 1024> list{};
  g1::CopyBstrToChars(request, list.data(), 511);
  const std::string equipment = "1.10,Scanner,Talmaro," + Field(id.ModelName) + "," + Field(id.SerialNumber) + ",N/A," +
                                Field(id.FirmwareRevision) + "," + Field(id.Interface) + "," + Field(install);
  return g1::BuildStatisticsXml(list.data(), "HoursPoweredCount,N/A,CommunicationErrorCount,N/A",
                                "Status," + Field(id.Status), equipment, device_key_);
}

// ------------------------------------------------------------------------------------------
// Port writes and commands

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
  if (port_) port_->purge_comm(ps::kPurgeAll);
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
    if (power_notify_ == 1) {
      power_state_ = kPowerOnline;
      QueueStatus(kPowerOnline);
      last_reported_ = kPowerOnline;
    }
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
        port_->escape_comm_function(ps::kSetDtr);
        port_->escape_comm_function(ps::kSetRts);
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
        port_->escape_comm_function(ps::kClrDtr);
        port_->escape_comm_function(ps::kClrRts);
      }
      break;
    default:
      break;
  }
}

// ------------------------------------------------------------------------------------------
// CheckHealth and DirectIO

int32_t CScanner::CheckHealth(int32_t level) {
  if (!claimed_) return Result(kNotClaimed);
  if (!device_enabled_) return Result(kDisabled);
  switch (level) {
    case 1: {
      const bool cts = port_ && (port_->get_comm_modem_status().status & ps::kMsCtsOn) != 0;
      check_health_text_ = cts || !ChecksCtsAtClaim(kind_) ? "Internal HCheck:Complete" : "Internal HCheck: No CTS";
      return Result(kSuccess);
    }
    case 2:
      check_health_text_ = "External HCheck: Not Supported";
      return Result(kIllegal);
    case 3:
      check_health_text_ = "Interactive HCheck: Not Supported";
      return Result(kIllegal);
    default:
      return Result(kIllegal);
  }
}

int32_t CScanner::DirectIO(int32_t command, int32_t* data, BStr* string) {
  result_code_extended_ = 0;
  if (!opened_) return Result(kClosed);
  if (HasReliabilityBlock(kind_) && command >= 110 && command <= 115) {
    const int32_t rc = ras_.DirectIO(command, data, string, binary_conversion_);
    result_code_extended_ = ras_.ExtendedResult();
    return Result(rc);
  }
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
      if (!dual_kind) return Result(kIllegal);
      const std::string bytes = binary_conversion_ == 0 ? text : FromBinaryForm(text, binary_conversion_);
      auto cmd = BuildDualBarcode(bytes.substr(0, bytes.find('\0')));
      if (!cmd) return Result(kIllegal);
      {
        std::lock_guard lk(config_mu_);
        dual_command_ = *cmd;
      }
      if (claimed_) SendDualBarcode(*cmd);
      return Result(kSuccess);
    }
    case 2: {
      static constexpr char kModes[] = {'A', 'I', 'M', 'N', 'O'};
      if (!dual_kind || value < 1 || value > 5 || (value == 5 && n_answer)) return Result(kIllegal);
      const std::string cmd = std::string(1, kModes[value - 1]) + kCR;
      {
        std::lock_guard lk(config_mu_);
        mode_command_ = cmd;
      }
      if (claimed_) Write(cmd);
      return Result(kSuccess);
    }
    case 3: {
      std::string pair;
      {
        std::lock_guard lk(config_mu_);
        if (value == -1) {
          extra_list_.clear();
          return Result(kSuccess);
        }
        if (extra_list_.size() >= kMaxExtraList) return Result(kIllegal);
        pair = std::string(1, static_cast<char>(value & 0xFF)) + kCR;
        extra_list_ += pair;
      }
      if (claimed_) Write(pair);
      return Result(kSuccess);
    }
    case 4:
    case 5: {
      if (n_answer) return Result(kIllegal);
      {
        std::lock_guard lk(config_mu_);
        (command == 4 ? j_requested_ : l_requested_) = true;
      }
      if (claimed_) Write(command == 4 ? kJCommand : kLCommand);
      return Result(kSuccess);
    }
    default:
      return Result(kIllegal);
  }
}

// ------------------------------------------------------------------------------------------
// The reader

uint32_t CScanner::ReaderMain() {
  uint32_t power_wait = psync::kInfinite;
  bool waiting = false;  // a comm-event wait is pending on wait_ov_
  while (!stop_reader_) {
    state_ = kStateIdle;
    uint32_t mask = 0;
    bool have_mask = false;
    if (!waiting) {
      const ps::IoResult w = port_->wait_comm_event(wait_ov_.get());
      if (w.ok()) {
        have_mask = true;
        mask = w.event_mask;
        read_event_->reset();
      } else {
        // A wait that could not start leaves only the power-fail and stop events to wait for.
        waiting = w.pending();
      }
    }
    if (stop_reader_) break;
    if (!have_mask) {
      psync::Waitable* objects[] = {power_fail_.get(), read_event_.get(), reader_stop_.get()};
      const psync::WaitResult r = psync::wait_any(objects, power_wait);
      if (stop_reader_) break;
      if (r.status == psync::WaitStatus::Timeout) {
        if (PowerFailSet()) continue;
        power_wait = psync::kInfinite;
        power_status_ = 0;
        Purge();
        ReportPowerState(kPowerOnline);
        continue;
      }
      if (!r.acquired()) break;
      if (r.index == 0) {
        if (power_status_ == kNoHardware) {
          platform::thread::sleep_ms(100);
          continue;
        }
        power_status_ = kNoHardware;
        Purge();
        if (power_notify_ == 1 && last_reported_ != kPowerOffOffline) {
          ReportPowerState(kPowerOffOffline);
          power_wait = 1000;
        }
        continue;
      }
      if (r.index != 1 || !waiting || wait_ov_->pending()) continue;
      waiting = false;
      mask = port_->get_overlapped_result(*wait_ov_, false).event_mask;
      read_event_->reset();
    }
    if (mask & ps::kEvRxFlag)
      ReadFrames();
    else if (mask & ps::kEvCts)
      OnModemChange();
  }
  reader_ended_->set();
  return 0;
}

void CScanner::OnModemChange() {
  const ps::ModemStatus m = port_->get_comm_modem_status();
  if (!device_enabled_) return;
  if ((m.status & ps::kMsCtsOn) == 0) {
    cts_present_ = false;
    QueueInputError(0);
    ReportPowerState(kPowerOffOffline);
  } else {
    cts_present_ = true;
    ReportPowerState(kPowerOnline);
  }
}

// One event may stand for several sentinels: read on while the input queue holds bytes, so no
// label waits in the driver for a sentinel that has already come.
void CScanner::ReadFrames() {
  for (int round = 0; round < 64 && !stop_reader_; ++round) {
    state_ = kStateBusy;
    const uint32_t size = cutter_.ReadSize();
    std::string bytes;
    ps::IoResult r = port_->read(size, read_ov_.get());
    if (r.pending()) {
      r = port_->get_overlapped_result(*read_ov_, true);
      read_event_->reset();
      if (r.ok()) bytes = r.data.substr(0, r.bytes);
    } else if (r.ok()) {
      bytes = r.data.substr(0, r.bytes);
    } else if (device_enabled_) {
      QueueInputError(0);
    }
    std::string frame = cutter_.Feed(bytes);
    if (!frame.empty()) HandleFrame(std::move(frame));
    const ps::CommErrors e = port_->clear_comm_error();
    if (!e || e.stat.cbInQue == 0) break;
  }
}

void CScanner::HandleFrame(std::string frame) {
  const std::size_t n = frame.size();
  // The table-top scanner's answer to the scanning-time request: a 16-bit count, high byte first.
  if (kind_ == ScannerKind::TableTop && n == 3 && frame[2] == sentinel_) {
    std::unique_lock lk(scan_time_lock_);
    if (scan_time_pending_) {
      const int32_t seconds = (static_cast<unsigned char>(frame[0]) << 8) | static_cast<unsigned char>(frame[1]);
      if (ras_.IsOpen()) ras_.AddCounter(0, seconds);
      scan_time_pending_ = false;
      platform::thread::sleep_ms(kPauseMs);
      Write(kScanTimeReset);
      return;
    }
  }
  if (frame.starts_with("[9") && n == 17) {
    {
      std::lock_guard lk(ident_mu_);
      ident_reply_ = frame.substr(0, 16);
    }
    ident_event_->set();
    // Bytes carried behind the reply may begin a label: they stay for the next read.
    return;
  }
  const bool announcement = StartsWithNoCase(frame, "[K8317") || StartsWithNoCase(frame, "[48261");
  if (!device_enabled_ && !(announcement && awaiting_announcement_)) {
    cutter_.DropCarry();
    return;
  }
  if (StartsWithNoCase(frame, "[K8317")) {
    if (n >= 14) {
      const std::string answer = frame.substr(12, 2);
      if (StartsWithNoCase(answer, "N]"))
        model_answer_ = ModelAnswer::N;
      else if (StartsWithNoCase(answer, "P]"))
        model_answer_ = ModelAnswer::P;
    }
    SetupSequence();
    return;
  }
  if (StartsWithNoCase(frame, "[48261")) {
    SetupSequence();
    return;
  }
  if (frame.starts_with("[") && n <= 6) {
    const StatusReply reply = StatusReplyFor(kind_, std::string_view(frame).substr(0, n - 1));
    if (reply.Counter >= 0 && ras_.IsOpen()) ras_.IncCounter(reply.Counter);
    if (reply.MessageId != 0) ReportEvent(reply.MessageId);
    if (reply.ResendDualBarcode) {
      std::optional<std::string> dual;
      {
        std::lock_guard lk(config_mu_);
        dual = dual_command_;
      }
      if (dual) Write(*dual);
    }
    QueueInputError(reply.Extended);
    return;
  }
  for (std::string& label : SplitLabels(RewriteComposite(kind_, frame, sentinel_), sentinel_))
    QueueData(std::move(label));
}

}  // namespace opos::tqscanso

// The Scanner's life cycle, its properties and its simple methods.
#include "so/TqCadnoSO/scanner.h"

#include <array>
#include <span>

#include "framework/gen1/core/so_module.h"
#include "framework/gen1/ras/conv_uty.h"
#include "opos/opos.h"
#include "opos/scanner.h"
#include "platform/clock/clock.h"
#include "platform/codepage/codepage.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "so/TqCadnoSO/messages.h"

namespace opos::tqcadnoso {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace reg = platform::registry;
namespace g1 = opos::gen1;

namespace {

constexpr int32_t kVersion = 1010001;
constexpr std::string_view kCounterNames[1] = {"TotalScanningTime           "};
constexpr int32_t kDirectIOTwoLabel = 1;
constexpr int32_t kDirectIOStatus334 = 501;

// The messages the Scanner asks, in order, and what each answer is.
constexpr RemoteItem kScannerItems[] = {
    {2, 1000102, RemoteItem::Use::kModelAndSerial, {}},
    {3, 1000103, RemoteItem::Use::kFirmware, {}},
    {5, 1000108, RemoteItem::Use::kManufacturer, "Configuration"},
    {6, 1000106, RemoteItem::Use::kManufacturer, "LaserNearEnd"},
    {7, 1000105, RemoteItem::Use::kInterface, {}},
    {8, 1000107, RemoteItem::Use::kManufacturer, "OperationalStatus"},
};

}  // namespace

CScanner::CScanner()
    : CDevice({kVersion, kClaimable | kDataEvents | kStandardProperties | kDeliverWhileClaimed,
               "OPOS Scanner Service Object for the single-cable scanner and scale"},
              g1::CDllToCO::CloseRule::kInsideHandler, g1::TraceStreams::kNone),
      statistics_("Scanner", kScannerItems) {
  device_description_ = "Orvanta Talmaro Cadnova Scanner";
  device_name_text_ = "Talmaro Cadnova Scanner";
}

CScanner::~CScanner() {
  if (opened_) (void)CloseService();
  statistics_thread_.Stop();
}

const pc::DispatchMap& CScanner::dispatch_map() const {
  static const pc::DispatchMap map =
      StandardDispatchMap<CScanner>({pc::method<&CScanner::ClearInput>("ClearInput")},
                                    {pc::method<&CScanner::ClearInputProperties>("ClearInputProperties")});
  return map;
}

// ------------------------------------------------------------------------------------------
// OpenService and CloseService

int32_t CScanner::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  counting_ = false;
  if (opened_) return SetResultCode(kIllegal);
  device_class_ = g1::BstrToAnsi(device_class);
  device_name_ = g1::BstrToAnsi(device_name);
  // The Scanner's key whatever class the Control Object names.
  device_key_ = DeviceKeyPath(kDeviceClass, device_name_);
  bool trace_enable = true, trace_tick = false;
  {
    reg::CRegUty key;
    if (key.Open(reg::local_machine(), device_key_, reg::kKeyRead) != 0) return SetResultCode(kNoExist);
    port_ = key.ReadString("Port").value_or("COM1");
    port_initialize_string_ = key.ReadString("Port_Initialize_String").value_or("9600,E,7,2");
    const int32_t peek = key.ReadLong("PeekInterval");
    peek_interval_ = peek < 10 || peek > 1000 ? 100 : peek;
    trace_enable = key.ReadBoolDefTrue("Trace_Enable");
    trace_separate_ = key.ReadBool("Trace_Separate");
    trace_tick = key.ReadBool("Trace_Tick");
    model_ = key.ReadString("Model").value_or("K6183E_S");
  }
  // "Table-top scanner" in Shift JIS under code page 932.
  const bool japanese = platform::codepage::ansi_code_page() == 932;
  const std::string description = japanese ? "\x8C\xC5\x92\xE8\x83\x58\x83\x4C\x83\x83\x83\x69" : "Table Top Scanner";
  if (ras_.Open(device_class_, device_name_, description, port_, kEventSource, "", 1, kCounterNames, kModuleName) != 0)
    return SetResultCode(kFailure);
  if (!co_.Open(control, g1::CDllToCO::kInputMask, device_name_)) {
    ras_.Close();
    return SetResultCode(kNoService);
  }
  OpenTrace("Scanner", trace_enable, trace_tick, trace_separate_ ? "ME" : "M");
  trace_.TraceStr(trace_ids_[0], "MOpn", device_name_);
  if (!line_.Open(port_) || !queue_.Start()) {
    Teardown();
    return SetResultCode(kFailure);
  }
  if (const int32_t rc = link_.Connect(device_class, device_name, kSlotScanner); rc != kSuccess) {
    if (rc == kNoHardware)
      (void)ras_.Report(1, static_cast<uint16_t>(platform::eventlog::EventType::error), MSG_NOT_CONNECTED, {}, {});
    trace_.TraceLong(trace_ids_[0], "mOpn", 1, rc);
    Teardown();
    return SetResultCode(rc);
  }
  ResetCommonProperties();
  auto_disable_ = false;
  co_.ResetDataCount();
  queue_.SetClosing(false);
  opened_ = true;
  trace_.TraceLong(trace_ids_[0], "mOpn", 1, 0);
  BindTraceToDelivery(trace_separate_ ? 1 : 0);
  return SetResultCode(kSuccess);
}

void CScanner::Teardown() {
  queue_.Stop();
  link_.Disconnect();
  line_.Close();
  co_.Detach();
  CloseDelivery();
  ras_.Close();
  CloseTrace();
}

int32_t CScanner::CloseService() {
  trace_.TraceLong(trace_ids_[0], "MCls", 0);
  statistics_thread_.Stop();
  (void)Statistics(link_.Driver(), {});
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (co_.DisableEvents() == 1) return SetResultCode(kBusy);
  co_.SetEventsEnabled(false);
  queue_.SetClosing(true);
  if (claimed_) (void)ReleaseDevice();
  queue_.SetClosing(true);
  link_.Disconnect();
  co_.Detach();
  queue_.Stop();
  CloseDelivery();
  line_.Close();
  ras_.Close();
  opened_ = false;
  queue_.SetClosing(false);
  trace_.TraceLong(trace_ids_[0], "mCls", 1, 0);
  CloseTrace();
  return SetResultCode(kSuccess);
}

// ------------------------------------------------------------------------------------------
// ClaimDevice and ReleaseDevice

int32_t CScanner::ClaimDevice(int32_t timeout) {
  trace_.TraceLong(trace_ids_[0], "MClm", 1, timeout);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (claimed_) return SetResultCode(kSuccess);
  const std::string name = "RurIvuSO_" + g1::PortObjectSuffix(port_) + "_CadnoScanner";
  if (const int32_t rc = TakeClaim(claim_, name, line_.PowerFail.get(), timeout); rc != kSuccess) {
    trace_.TraceLong(trace_ids_[0], "mClm", 1, rc);
    return SetResultCode(rc);
  }
  gen1::CPODriver& po = link_.Driver();
  if (po.Claim() != kSuccess) {
    claim_.reset();
    return SetResultCode(kTimeout);
  }
  claimed_ = true;
  co_.SetEventsEnabled(true);
  co_.ResetDataCount();
  if (!port_thread_.Start(po, [this](gen1::CPODriver& thread_po) { PortThread(thread_po); })) {
    claimed_ = false;
    co_.SetEventsEnabled(false);
    (void)po.Release();
    claim_.reset();
    queue_.SetClosing(false);
    return SetResultCode(kFailure);
  }
  (void)Statistics(po, {});
  const bool refreshing = statistics_thread_.Start(
      po, device_key_, [this] { return state_ == kStateIdle; },
      [this](gen1::CPODriver& thread_po) { (void)Statistics(thread_po, {}); });
  if (!refreshing) {
    // The interface could not be handed to the statistics thread: the claim is undone.
    (void)Release();
    return SetResultCode(kFailure);
  }
  queue_.SetClosing(false);
  trace_.TraceLong(trace_ids_[0], "mClm", 1, 0);
  return SetResultCode(kSuccess);
}

int32_t CScanner::ReleaseDevice() {
  trace_.TraceLong(trace_ids_[0], "MRls", 0);
  (void)Statistics(link_.Driver(), {});
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (!claimed_) return SetResultCode(kIllegal);
  const int32_t rc = Release();
  trace_.TraceLong(trace_ids_[0], "mRls", 1, rc);
  return SetResultCode(rc);
}

int32_t CScanner::Release() {
  co_.SetEventsEnabled(false);
  queue_.SetClosing(true);
  if (device_enabled_) (void)SetDeviceEnabled(false);
  port_thread_.Stop(link_.QueueEvent());
  (void)ClearInput();
  claim_.reset();
  queue_.Clear();
  (void)link_.Driver().Release();
  claimed_ = false;
  co_.SetEventsEnabled(false);
  co_.ResetDataCount();
  queue_.SetClosing(false);
  return kSuccess;
}

// ------------------------------------------------------------------------------------------
// DeviceEnabled

int32_t CScanner::SetDeviceEnabled(bool on) {
  if (!claimed_) return kNotClaimed;
  if (on == device_enabled_) {
    queue_.Wake();
    return kSuccess;
  }
  gen1::CPODriver& po = link_.Driver();
  if (on) {
    if (line_.WaitForLine(kLineWaitMs) != kSuccess) {
      power_state_ = kPowerUnknown;
      return kNoHardware;
    }
    if (po.GetPropertyNumber(kPoSlotPresent) == 0) return kNoHardware;
  }
  if (const int32_t rc = po.SetPropertyNumber(pidx::DeviceEnabled, on ? 1 : 0); rc != kSuccess) return rc;
  if (on) {
    device_enabled_ = true;
    enable_tick_ = platform::clock::tick_count();
    counting_ = true;
    queue_.Wake();
  } else {
    if (counting_.exchange(false)) {
      // Whole seconds; the unsigned difference survives the tick's wrap.
      const uint32_t spent = platform::clock::ticks_between(enable_tick_, platform::clock::tick_count());
      (void)ras_.AddCounter(0, static_cast<int32_t>(spent / 1000));
    }
    device_enabled_ = false;
  }
  co_.SetEventsEnabled(device_enabled_);
  std::lock_guard power(power_mu_);
  if (device_enabled_ && cap_power_reporting_ == kPowerReportingStandard && power_notify_ == kPowerNotifyEnabled) {
    power_state_ = kPowerOnline;
    QueueStatusUpdate(kPowerOnline);
  } else {
    power_state_ = kPowerUnknown;
  }
  return kSuccess;
}

// ------------------------------------------------------------------------------------------
// Properties

std::optional<int32_t> CScanner::ClassPropertyNumber(int32_t index) {
  switch (index) {
    case pidx::DeviceEnabled: {
      // The connection's own state: AutoDisable switched it off at the Port Object.
      gen1::CPODriver& po = link_.Driver();
      const bool enabled = po.IsOpened() && po.GetPropertyNumber(pidx::DeviceEnabled) != 0;
      if (enabled != device_enabled_) device_enabled_ = enabled;
      return enabled ? 1 : 0;
    }
    case pidx::AutoDisable:
      return auto_disable_ ? 1 : 0;
    case pidx::scan::DecodeData: {
      std::lock_guard lk(data_mu_);
      return decode_data_ ? 1 : 0;
    }
    case pidx::scan::ScanDataType: {
      std::lock_guard lk(data_mu_);
      return scan_data_type_;
    }
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> CScanner::SetPropertyNumberOverride(int32_t index, int32_t value) {
  gen1::CPODriver& po = link_.Driver();
  switch (index) {
    case pidx::FreezeEvents:
      queue_.SetFreezeEvents(value != 0);
      (void)po.SetPropertyNumber(pidx::FreezeEvents, value != 0 ? 1 : 0);
      return kSuccess;
    case pidx::AutoDisable: {
      std::lock_guard lk(auto_disable_mu_);
      const int32_t rc = po.SetPropertyNumber(pidx::AutoDisable, value != 0 ? 1 : 0);
      if (rc == kSuccess) {
        auto_disable_ = value != 0;
        return kSuccess;
      }
      auto_disable_ = po.GetPropertyNumber(pidx::AutoDisable) != 0;
      return rc;
    }
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> CScanner::SetClassPropertyNumber(int32_t index, int32_t value) {
  if (index == pidx::scan::DecodeData) {
    std::lock_guard lk(data_mu_);
    decode_data_ = value != 0;
    if (!decode_data_) {
      scan_data_label_.clear();
      scan_data_type_ = 0;
    }
  }
  // Any other index changes nothing.
  return kSuccess;
}

std::optional<BStr> CScanner::ClassPropertyString(int32_t index) {
  switch (index) {
    case pidx::CheckHealthText:
    case pidx::DeviceDescription:
    case pidx::DeviceName:
    case pidx::ServiceObjectDescription:
      return std::nullopt;
    case pidx::scan::ScanData:
    case pidx::scan::ScanDataLabel: {
      std::string text;
      {
        std::lock_guard lk(data_mu_);
        text = index == pidx::scan::ScanData ? scan_data_ : scan_data_label_;
      }
      return g1::AnsiToBstr(g1::CConvUty().BytesToString(text, binary_conversion_));
    }
    default:
      return BStr();
  }
}

int32_t CScanner::ClearInputProperties() {
  trace_.TraceLong(trace_ids_[0], "mCIP", 0);
  std::lock_guard lk(data_mu_);
  scan_data_label_.clear();
  scan_data_type_ = 0;
  scan_data_.clear();
  return SetResultCode(kSuccess);
}

// ------------------------------------------------------------------------------------------
// CheckHealth, DirectIO, ClearInput, statistics

int32_t CScanner::CheckState() {
  if (!opened_) return kClosed;
  if (!claimed_) return kNotClaimed;
  if (!device_enabled_) return kDisabled;
  return kSuccess;
}

int32_t CScanner::CheckHealth(int32_t level) {
  trace_.TraceLong(trace_ids_[0], "MChk", 1, level);
  result_code_extended_ = 0;
  int32_t rc = CheckState();
  if (rc == kSuccess) {
    if (level == kHealthInternal) {
      gen1::CPODriver& po = link_.Driver();
      (void)po.CheckHealth(kHealthInternal);
      SetCheckHealthText(po.GetPropertyString(pidx::CheckHealthText));
    } else {
      rc = HealthCheckNotSupported(level);
    }
  }
  trace_.TraceLong(trace_ids_[0], "mChk", 1, rc);
  return SetResultCode(rc);
}

int32_t CScanner::ClassDirectIO(int32_t command, int32_t*, BStr* string) {
  trace_.TraceLong(trace_ids_[0], "MDio", 1, command);
  switch (command) {
    case kDirectIOTwoLabel:
      return ProgramTwoLabels(string);
    case kDirectIOStatus334: {
      if (line_.CheckLine() != kSuccess) return kNoHardware;
      const std::string frame = "334\r";
      return link_.Driver().WritePort(kSlotLine, static_cast<int32_t>(frame.size()), frame, 0, 0, 0);
    }
    default:
      return kIllegal;
  }
}

int32_t CScanner::ProgramTwoLabels(const BStr* wide) {
  std::string text = wide ? g1::BstrToAnsi(*wide) : std::string();
  if (binary_conversion_ == 1 || binary_conversion_ == 2) {
    text = g1::CConvUty().StringToBytes(text, binary_conversion_);
    // Taken as text: up to the first zero byte.
    if (const std::size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  }
  std::string command;
  std::optional<std::string> data;
  {
    std::lock_guard lk(pair_mu_);
    pairs_.Command = BuildPairCommand(text);
    data = BuildPairData(text);
    if (!data) return kIllegal;
    pairs_.Data = *data;
    command = pairs_.Command;
  }
  gen1::CPODriver& po = link_.Driver();
  if (po.GetPropertyNumber(kPoSlotPresent) == 0) return kNoHardware;
  for (const std::string* line : {&command, &*data}) {
    int32_t length = static_cast<int32_t>(line->size());
    BStr bytes = g1::AnsiToBstr(*line);
    // The second line goes only when the first was taken.
    if (po.DirectIO(kDirectIOTwoLabel, &length, &bytes) != kSuccess) return kFailure;
  }
  return kSuccess;
}

int32_t CScanner::ClearInput() {
  trace_.TraceLong(trace_ids_[0], "MCIn", 0);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (!claimed_) return SetResultCode(kNotClaimed);
  (void)link_.Driver().ClearInput();
  link_.ClearQueue();
  queue_.ClearInput();
  state_ = kStateIdle;
  trace_.TraceLong(trace_ids_[0], "mCIn", 1, 0);
  return SetResultCode(kSuccess);
}

BStr CScanner::Statistics(gen1::CPODriver& po, const BStr& names) {
  if (!claimed_) return {};
  return statistics_.Collect(po, line_, names, device_key_);
}

int32_t CScanner::RetrieveStatistics(BStr* statistics) {
  result_code_extended_ = 0;
  // The names stay as they were.
  if (!claimed_) return SetResultCode(kNotClaimed);
  BStr document = Statistics(link_.Driver(), statistics ? *statistics : BStr());
  if (statistics) *statistics = std::move(document);
  return SetResultCode(kSuccess);
}

}  // namespace opos::tqcadnoso

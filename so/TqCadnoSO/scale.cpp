// The Scale's life cycle, its properties and its simple methods.
#include "so/TqCadnoSO/scale.h"

#include "framework/gen1/core/so_module.h"
#include "opos/opos.h"
#include "platform/codepage/codepage.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "so/TqCadnoSO/messages.h"

namespace opos::tqcadnoso {

namespace pc = platform::com;
namespace reg = platform::registry;
namespace g1 = opos::gen1;

namespace {

constexpr int32_t kVersion = 1010001;

// The Scale's property indexes.
constexpr int32_t kMaximumWeight = 9001;
constexpr int32_t kWeightUnit = 9002;
constexpr int32_t kAsyncMode = 9003;
constexpr int32_t kMaxDisplayTextChars = 9004;
constexpr int32_t kTareWeight = 9005;
constexpr int32_t kScaleLiveWeight = 9006;
constexpr int32_t kStatusNotify = 9007;
constexpr int32_t kCapDisplay = 9501;
constexpr int32_t kCapDisplayText = 9502;
constexpr int32_t kCapPriceCalculating = 9503;
constexpr int32_t kCapTareWeight = 9504;
constexpr int32_t kCapZeroScale = 9505;
constexpr int32_t kCapStatusUpdate = 9506;

// The messages the Scale asks, in order, and what each answer is.
constexpr RemoteItem kScaleItems[] = {
    {2, 1000102, RemoteItem::Use::kModelAndSerial, {}},
    {4, 1000104, RemoteItem::Use::kFirmware, {}},
    {5, 1000108, RemoteItem::Use::kManufacturer, "Configuration"},
    {7, 1000105, RemoteItem::Use::kInterface, {}},
    {8, 1000107, RemoteItem::Use::kManufacturer, "Operational Status"},
};

}  // namespace

CScale::CScale()
    : CDevice({kVersion,
               kClaimable | kDataEvents | kStandardProperties | kDeliverWhileClaimed | kPowerNotifyOffWithoutReporting,
               "OPOS Scale Service Object for the single-cable scanner and scale"},
              g1::CDllToCO::CloseRule::kInsideHandler, g1::TraceStreams::kNone),
      statistics_("Scale", kScaleItems),
      sync_reply_(std::move(platform::sync::Event::create("", false, false).object)),
      enable_reply_(std::move(platform::sync::Event::create("", false, false).object)),
      async_request_(g1::NewUnnamedEvent()),
      command_sent_(std::move(platform::sync::Event::create("", false, false).object)) {
  device_description_ = "Orvanta Talmaro Cadnova with Scale";
  device_name_text_ = "Talmaro Cadnova with Scale";
  cap_power_reporting_ = kPowerReportingNone;
}

CScale::~CScale() {
  if (opened_) (void)CloseService();
  statistics_thread_.Stop();
  port_thread_.Stop(link_.QueueEvent());
}

const pc::DispatchMap& CScale::dispatch_map() const {
  static const pc::DispatchMap map = StandardDispatchMap<CScale>({
      pc::method<&CScale::ReadWeight>("ReadWeight"),
      pc::method<&CScale::GetSalesPrice>("GetSalesPrice"),
      pc::method<&CScale::GetUnitPrice>("GetUnitPrice"),
      pc::method<&CScale::SetUnitPrice>("SetUnitPrice"),
      pc::method<&CScale::ClearInput>("ClearInput"),
      pc::method<&CScale::DisplayText>("DisplayText"),
      pc::method<&CScale::ZeroScale>("ZeroScale"),
  });
  return map;
}

// ------------------------------------------------------------------------------------------
// OpenService and CloseService

int32_t CScale::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  result_code_extended_ = 0;
  if (opened_) return SetResultCode(kIllegal);
  if (!sync_reply_ || !enable_reply_ || !async_request_ || !command_sent_) return SetResultCode(kFailure);
  device_class_ = g1::BstrToAnsi(device_class);
  device_name_ = g1::BstrToAnsi(device_name);
  // The Scale's key whatever class the Control Object names.
  device_key_ = DeviceKeyPath(kDeviceClass, device_name_);
  bool trace_enable = true, trace_tick = false;
  {
    reg::CRegUty key;
    if (key.Open(reg::local_machine(), device_key_, reg::kKeyRead) != 0) return SetResultCode(kNoExist);
    port_ = key.ReadString("Port").value_or("COM1");
    command_timeout_ = std::max(key.ReadLong("Command_Timeout"), 750);
    const int32_t unit = key.ReadLong("Weight_Unit");
    weight_unit_ = unit >= 1 && unit <= 4 ? unit : 4;
    const int32_t maximum = key.ReadLong("Maximum_Weight");
    maximum_weight_ = maximum < 1 ? 30000 : maximum;
    trace_enable = key.ReadBoolDefTrue("Trace_Enable");
    trace_separate_ = key.ReadBool("Trace_Separate");
    trace_tick = key.ReadBool("Trace_Tick");
  }
  japanese_ = platform::codepage::ansi_code_page() == 932;
  if (const int32_t rc = ras_.Open(device_class_, device_name_, "", port_, kEventSource, "", 0, {}, kModuleName);
      rc != 0)
    return SetResultCode(rc);
  if (!co_.Open(control, g1::CDllToCO::kInputMask, device_name_)) {
    ras_.Close();
    return SetResultCode(kNoService);
  }
  OpenTrace("Scale", trace_enable, trace_tick, trace_separate_ ? "ME" : "M");
  BindTraceToDelivery(trace_separate_ ? 1 : 0);
  trace_.TraceStr(trace_ids_[0], "MOpn", device_name_);
  if (!line_.Open(port_)) {
    Teardown();
    return SetResultCode(kFailure);
  }
  if (const int32_t rc = link_.Connect(device_class, device_name, kSlotScale); rc != kSuccess) {
    if (rc == kNoHardware)
      (void)ras_.Report(1, static_cast<uint16_t>(platform::eventlog::EventType::error), MSG_NOT_CONNECTED, {}, {});
    trace_.TraceLong(trace_ids_[0], "mOpn", 1, rc);
    Teardown();
    return SetResultCode(rc);
  }
  replies_ = std::move(
      platform::sync::Event::create(
          "RurIvuPO_SCL_" + g1::PortObjectSuffix(port_) + "_" + std::to_string(link_.ConnectionNumber()), true, false)
          .object);
  {
    std::lock_guard lk(command_mu_);
    pending_ = 0;
    pending_mode_ = 0;
    deadline_.Clear();
  }
  async_request_->reset();
  if (!replies_ || !queue_.Start() ||
      !port_thread_.Start(link_.Driver(), [this](g1::CPODriver& po) { PortThread(po); })) {
    Teardown();
    return SetResultCode(kFailure);
  }
  ResetCommonProperties();
  auto_disable_ = false;
  async_mode_ = false;
  last_weight_ = 0;
  co_.ResetDataCount();
  queue_.SetClosing(false);
  opened_ = true;
  trace_.TraceLong(trace_ids_[0], "mOpn", 1, 0);
  return SetResultCode(kSuccess);
}

void CScale::Teardown() {
  port_thread_.Stop(link_.QueueEvent());
  queue_.Stop();
  link_.Disconnect();
  replies_.reset();
  line_.Close();
  co_.Detach();
  CloseDelivery();
  ras_.Close();
  CloseTrace();
}

int32_t CScale::CloseService() {
  result_code_extended_ = 0;
  trace_.TraceLong(trace_ids_[0], "MCls", 0);
  statistics_thread_.Stop();
  (void)Statistics(link_.Driver(), {});
  if (!opened_) return SetResultCode(kClosed);
  if (co_.DisableEvents() == 1) return SetResultCode(kBusy);
  co_.SetEventsEnabled(false);
  queue_.SetClosing(true);
  if (claimed_) (void)ReleaseDevice();
  EndReads();
  queue_.SetClosing(true);
  // The Port Object thread first: it calls the Port Object, which goes next.
  port_thread_.Stop(link_.QueueEvent());
  link_.Disconnect();
  co_.Detach();
  queue_.Stop();
  CloseDelivery();
  replies_.reset();
  line_.Close();
  opened_ = false;
  queue_.SetClosing(false);
  state_ = kStateClosed;
  trace_.TraceLong(trace_ids_[0], "mCls", 1, 0);
  CloseTrace();
  ras_.Close();
  return SetResultCode(kSuccess);
}

// ------------------------------------------------------------------------------------------
// ClaimDevice and ReleaseDevice

int32_t CScale::ClaimDevice(int32_t timeout) {
  result_code_extended_ = 0;
  trace_.TraceLong(trace_ids_[0], "MClm", 1, timeout);
  if (!opened_) return SetResultCode(kClosed);
  if (claimed_) return SetResultCode(kSuccess);
  const std::string name = "RurIvuSO_Claim_" + g1::PortObjectSuffix(port_);
  if (const int32_t rc = TakeClaim(claim_, name, line_.PowerFail.get(), timeout); rc != kSuccess) {
    trace_.TraceLong(trace_ids_[0], "mClm", 1, rc);
    return SetResultCode(rc);
  }
  claimed_ = true;
  g1::CPODriver& po = link_.Driver();
  (void)po.Claim();
  co_.ResetDataCount();
  queue_.SetClosing(false);
  (void)Statistics(po, {});
  const bool refreshing = statistics_thread_.Start(
      po, device_key_, [this] { return state_ == kStateIdle; },
      [this](g1::CPODriver& thread_po) { (void)Statistics(thread_po, {}); });
  if (!refreshing) {
    // The interface could not be handed to the statistics thread: the claim is undone.
    (void)po.Release();
    claim_.reset();
    claimed_ = false;
    return SetResultCode(kFailure);
  }
  trace_.TraceLong(trace_ids_[0], "mClm", 1, 0);
  return SetResultCode(kSuccess);
}

int32_t CScale::ReleaseDevice() {
  result_code_extended_ = 0;
  trace_.TraceLong(trace_ids_[0], "MRls", 0);
  (void)Statistics(link_.Driver(), {});
  if (!opened_) return SetResultCode(kClosed);
  if (!claimed_) return SetResultCode(kIllegal);
  if (co_.DisableEvents() == 1) return SetResultCode(kBusy);
  co_.SetEventsEnabled(false);
  queue_.SetClosing(true);
  if (device_enabled_) (void)SetDeviceEnabled(false);
  link_.ClearQueue();
  queue_.Clear();
  claim_.reset();
  (void)link_.Driver().Release();
  claimed_ = false;
  co_.SetEventsEnabled(false);
  co_.ResetDataCount();
  queue_.SetClosing(false);
  trace_.TraceLong(trace_ids_[0], "mRls", 1, 0);
  return SetResultCode(kSuccess);
}

// ------------------------------------------------------------------------------------------
// DeviceEnabled

void CScale::UndoEnable() {
  co_.SetEventsEnabled(false);
  device_enabled_ = false;
  (void)link_.Driver().SetPropertyNumber(pidx::DeviceEnabled, 0);
  power_state_ = kPowerUnknown;
}

int32_t CScale::SetDeviceEnabled(bool on) {
  if (!claimed_) return kNotClaimed;
  if (on == device_enabled_) {
    queue_.Wake();
    return kSuccess;
  }
  g1::CPODriver& po = link_.Driver();
  if (on) {
    if (line_.WaitForLine(kLineWaitMs) != kSuccess) return kNoHardware;
    if (po.GetPropertyNumber(kPoSlotPresent) == 0) return kNoHardware;
  }
  int32_t rc = po.SetPropertyNumber(pidx::DeviceEnabled, on ? 1 : 0);
  queue_.Wake();
  device_enabled_ = on && rc == kSuccess;
  co_.SetEventsEnabled(device_enabled_);
  if (device_enabled_) {
    std::unique_lock enabling(enable_mu_, std::try_to_lock);
    if (!enabling.owns_lock()) {
      UndoEnable();
      return kBusy;
    }
    // The scale says which unit it weighs in: it must be the WeightUnit of its device key.
    rc = SendCommand('3', kEnableCheck, po);
    if (rc == kSuccess) {
      const Reply reply = LastReply();
      const int32_t unit = reply[2] == '0' ? 4 : reply[2] == '1' ? 2 : 0;
      if (unit != weight_unit_ || (reply[3] == '1' && reply[6] == '0')) rc = kFailure;
    }
    if (rc != kSuccess) {
      UndoEnable();
      return rc;
    }
    queue_.Wake();
  } else {
    (void)po.ClearInput();
    CancelCommand();
    state_ = kStateIdle;
  }
  power_state_ = kPowerUnknown;
  return rc;
}

// ------------------------------------------------------------------------------------------
// Properties

std::optional<int32_t> CScale::ClassPropertyNumber(int32_t index) {
  switch (index) {
    case pidx::AutoDisable:
      return auto_disable_ ? 1 : 0;
    case kMaximumWeight:
      return maximum_weight_;
    case kWeightUnit:
      return weight_unit_;
    case kAsyncMode:
      return async_mode_ ? 1 : 0;
    case kStatusNotify:
    case kCapDisplay:
    case kCapZeroScale:
      return 1;
    case kMaxDisplayTextChars:
    case kTareWeight:
    case kScaleLiveWeight:
    case kCapDisplayText:
    case kCapPriceCalculating:
    case kCapTareWeight:
    case kCapStatusUpdate:
      return 0;
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> CScale::SetPropertyNumberOverride(int32_t index, int32_t value) {
  switch (index) {
    case pidx::FreezeEvents:
      queue_.SetFreezeEvents(value != 0);
      return kSuccess;
    case pidx::AutoDisable: {
      std::lock_guard lk(auto_disable_mu_);
      auto_disable_ = value != 0;
      return kSuccess;
    }
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> CScale::SetClassPropertyNumber(int32_t index, int32_t value) {
  switch (index) {
    case kAsyncMode:
      async_mode_ = value != 0;
      return kSuccess;
    case kTareWeight:
      if (const int32_t rc = CheckState(); rc != kSuccess) return rc;
      return kIllegal;
    default:
      return kIllegal;  // StatusNotify among them
  }
}

int32_t CScale::CheckState() {
  if (!opened_) return kClosed;
  if (!claimed_) return kNotClaimed;
  if (!device_enabled_) return kDisabled;
  return kSuccess;
}

pc::Currency CScale::GetSalesPrice() { return {}; }
pc::Currency CScale::GetUnitPrice() { return {}; }

void CScale::SetUnitPrice(pc::Currency) {
  const int32_t rc = CheckState();
  // The scale does not calculate prices: nothing is stored.
  SetResultCode(rc != kSuccess ? rc : kIllegal);
}

int32_t CScale::DisplayText(const BStr&) {
  const int32_t rc = CheckState();
  return SetResultCode(rc != kSuccess ? rc : kIllegal);
}

// ------------------------------------------------------------------------------------------
// CheckHealth, ClearInput, statistics

int32_t CScale::CheckHealth(int32_t level) {
  trace_.TraceLong(trace_ids_[0], "MChk", 1, level);
  result_code_extended_ = 0;
  int32_t rc = CheckState();
  if (rc == kSuccess) {
    if (state_ == kStateBusy) {
      rc = kBusy;
    } else if (level == kHealthInternal) {
      rc = link_.Driver().CheckHealth(kHealthInternal);
      SetCheckHealthText(rc != kSuccess ? "Internal HCheck: No CTS" : "Internal HCheck: Complete");
    } else {
      rc = HealthCheckNotSupported(level);
    }
  }
  trace_.TraceLong(trace_ids_[0], "mChk", 1, rc);
  return SetResultCode(rc);
}

int32_t CScale::ClearInput() {
  trace_.TraceLong(trace_ids_[0], "MCIn", 0);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (!claimed_) return SetResultCode(kNotClaimed);
  (void)link_.Driver().ClearInput();
  CancelCommand();
  link_.ClearQueue();
  queue_.ClearInput();
  state_ = kStateIdle;
  trace_.TraceLong(trace_ids_[0], "mCIn", 1, 0);
  return SetResultCode(kSuccess);
}

BStr CScale::Statistics(g1::CPODriver& po, const BStr& names) {
  if (!claimed_) return {};
  return statistics_.Collect(po, line_, names, device_key_);
}

int32_t CScale::RetrieveStatistics(BStr* statistics) {
  result_code_extended_ = 0;
  // The names stay as they were.
  if (!claimed_) return SetResultCode(kNotClaimed);
  BStr document = Statistics(link_.Driver(), statistics ? *statistics : BStr());
  if (statistics) *statistics = std::move(document);
  return SetResultCode(kSuccess);
}

}  // namespace opos::tqcadnoso

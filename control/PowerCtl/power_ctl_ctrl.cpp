#include "control/PowerCtl/power_ctl_ctrl.h"

#include <optional>
#include <string_view>

#include "opos/pos_power.h"
#include "platform/codepage/codepage.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"

namespace opos::powerctl {

namespace reg = platform::registry;
namespace cp = platform::codepage;

namespace {

// A callback from another thread, run on the control's own (lparam: the function).
constexpr uint32_t kRunOnOwner = pw::WM_USER + 0x6951;
// What callbacks left to let go, let go now that the Service Object's calls have returned.
constexpr uint32_t kReleaseLater = pw::WM_USER + 0x6952;

constexpr const char* kClassKey = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPower";
constexpr const char16_t* kDeviceClass = u"POSPower";
// The registry texts are read into buffers of this size, their terminating zero included.
constexpr uint32_t kTextBuffer = 256;

struct Binding {
  const char* name;
  const char* alternative;
};
constexpr Binding kBinding[kRows] = {
    {"GetPropertyNumber", nullptr},
    {"SetPropertyNumber", nullptr},
    {"GetPropertyString", nullptr},
    {"SetPropertyString", nullptr},
    {"OpenService", nullptr},
    {"CloseService", "Close"},
    {"ClaimDevice", "Claim"},
    {"ReleaseDevice", "Release"},
    {"CheckHealth", nullptr},
    {"DirectIO", nullptr},
    {"COFreezeEvents", nullptr},
    {"GetOpenResult", nullptr},
    {"ShutdownPOS", nullptr},
    {"ResetStatistics", nullptr},
    {"RetrieveStatistics", nullptr},
    {"UpdateStatistics", nullptr},
    {"CompareFirmwareVersion", nullptr},
    {"UpdateFirmware", nullptr},
    {"RestartPOS", nullptr},
    {"StandbyPOS", nullptr},
    {"SuspendPOS", nullptr},
};

// A text value that fits the buffer: a string value (another type is no text, whatever its bytes
// say), up to its first zero, under kTextBuffer bytes.
std::optional<std::string> read_text(const reg::Key& key, std::string_view name) {
  reg::Value v = key.query_value(name, kTextBuffer);
  if (!v || (v.type != reg::kRegSz && v.type != reg::kRegExpandSz)) return std::nullopt;
  std::string text = v.data;
  if (const std::size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  if (text.size() >= kTextBuffer) return std::nullopt;  // stored without its zero: it does not fit
  return text;
}

int32_t number_of(const pc::Variant& v) {
  int32_t n = 0;
  v.to_i4(&n);
  return n;
}

}  // namespace

int required_bound_count(int32_t minor) {
  if (minor <= 7) return kMandatoryRows;
  if (minor == 8) return kUpdateStatistics + 1;
  return kRows;
}

// ---------------------------------------------------------------------------------------------
// Life

pc::Ref<pc::Dispatch> CPowerCtlCtrl::create(pc::ModuleLock* module) {
  auto* control = new CPowerCtlCtrl(module);
  if (!control->window_.hwnd()) {
    delete control;
    return nullptr;
  }
  return pc::Ref<pc::Dispatch>::adopt(control);
}

CPowerCtlCtrl::CPowerCtlCtrl(pc::ModuleLock* module)
    : AutomationControl(module, {kEventsIid}, {28, 28}), owner_(std::this_thread::get_id()) {
  ids_.fill(pc::kDispIdUnknown);
  // Made now, not when a container activates the control, so that events reach a control that
  // is never shown.
  pw::WindowOptions options;
  options.title = kWindowName;
  pw::Created w = pw::create_window(
      [this](uint32_t message, pw::WParam wparam, pw::LParam lparam) { return on_message(message, wparam, lparam); },
      options);
  window_.reset(w.hwnd);
}

CPowerCtlCtrl::~CPowerCtlCtrl() {
  if (opened_) {
    try {
      (void)Close();
    } catch (...) {
      // The Service Object failed its CloseService; it is let go all the same.
    }
  }
  opened_ = false;
  freeze_count_ = 0;
  so_.reset();
  released_.clear();
  disconnect_sinks();
  window_.reset();
}

void CPowerCtlCtrl::final_release() {
  const bool here = std::this_thread::get_id() == owner_;
  if (here && depth_ == 0) {
    delete this;
    return;
  }
  // Inside a callback the Service Object's call is still under way: the control goes once it has
  // returned (settle). From another thread it goes on its own thread.
  last_reference_gone_ = true;
  if (!here && pw::post(window_.hwnd(), kReleaseLater, 0, 0) != 0) delete this;
}

void CPowerCtlCtrl::settle() {
  if ((last_reference_gone_ || !released_.empty()) && !release_posted_) {
    release_posted_ = true;
    (void)pw::post(window_.hwnd(), kReleaseLater, 0, 0);
  }
}

void CPowerCtlCtrl::release_later() {
  release_posted_ = false;
  if (depth_ > 0) return;  // a handler runs the messages inside a callback: its end posts again
  std::vector<pc::Ref<pc::Dispatch>> gone;
  gone.swap(released_);
  gone.clear();
  if (last_reference_gone_) delete this;
}

void CPowerCtlCtrl::release_binding() {
  if (depth_ > 0)
    released_.push_back(std::move(so_));
  else
    so_.reset();
  ids_.fill(pc::kDispIdUnknown);
}

// ---------------------------------------------------------------------------------------------
// Open and Close

int32_t CPowerCtlCtrl::fail_open(int32_t open_result, int32_t code) {
  open_result_ = open_result;
  override_ = code;
  return code;
}

bool CPowerCtlCtrl::bind(pc::Dispatch* so) {
  ids_.fill(pc::kDispIdUnknown);
  bound_count_ = kRows;
  for (int row = 0; row < kRows; ++row) {
    pc::DispId id = pc::kDispIdUnknown;
    bool found = pc::succeeded(so->get_ids_of_names(kBinding[row].name, pc::kLocaleSystemDefault, &id));
    if (!found && kBinding[row].alternative)
      found = pc::succeeded(so->get_ids_of_names(kBinding[row].alternative, pc::kLocaleSystemDefault, &id));
    if (!found) {
      if (row < kMandatoryRows) return false;
      bound_count_ = row;
      break;
    }
    ids_[static_cast<std::size_t>(row)] = id;
  }
  return true;
}

int32_t CPowerCtlCtrl::Open(const pc::BStr& device_name) {
  override_ = -1;
  if (opened_) return fail_open(kOpenAlreadyOpen, kIllegal);

  std::string name = cp::from_utf16(device_name).bytes;
  {
    reg::Opened class_key = reg::local_machine().open(kClassKey, reg::kKeyRead);
    if (!class_key) return fail_open(kOpenNoDeviceKey, kNoExist);
    // A logical device name is a value of the class key that names the device key to use.
    if (std::optional<std::string> alias = read_text(class_key.key, name)) name = *alias;
  }
  std::optional<std::string> prog_id;
  {
    if (name.empty()) return fail_open(kOpenNoDeviceKey, kNoExist);
    reg::Opened device_key = reg::local_machine().open(std::string(kClassKey) + "\\" + name, reg::kKeyRead);
    if (!device_key) return fail_open(kOpenNoDeviceKey, kNoExist);
    prog_id = read_text(device_key.key, "");
  }
  if (!prog_id) return fail_open(kOpenNoProgId, kNoExist);

  pc::Ref<pc::Dispatch> so;
  if (pc::failed(pc::create_instance(*prog_id, &so)) || !so) return fail_open(kOpenCreateFailed, kNoService);
  if (!bind(so.get())) return fail_open(kOpenBadInterface, kNoService);
  so_ = std::move(so);

  try {
    // The Service Object gets the control's own dispatch interface and calls back through it;
    // what it calls back before Open has ended is dropped.
    const int32_t rc =
        number_of(so_call(kOpenService, {pc::Variant(pc::BStr(kDeviceClass)), pc::Variant(cp::to_utf16(name).text),
                                         pc::Variant::borrowed(static_cast<pc::Dispatch*>(this))}));
    if (rc != kSuccess) {
      const int32_t why = number_of(so_call(kGetOpenResult, {}));
      release_binding();
      open_result_ = why != 0 ? why : kOpenServiceFailed;
      override_ = rc;
      return rc;
    }
    const int32_t version = so_number(pidx::ServiceObjectVersion);
    major_ = version / 1000000;
    minor_ = (version / 1000) % 1000;
    if (major_ != 1 || bound_count_ < required_bound_count(minor_)) {
      (void)so_call(kCloseService, {});
      release_binding();
      return fail_open(major_ != 1 ? kOpenBadVersion : kOpenBadInterface, kNoService);
    }
    if (freeze_count_ > 0) (void)so_call(kCOFreezeEvents, {pc::Variant(true)});
  } catch (...) {
    release_binding();
    throw;
  }
  opened_ = true;
  open_result_ = kSuccess;
  return kSuccess;
}

int32_t CPowerCtlCtrl::Close() {
  override_ = -1;
  if (!opened_) return kClosed;
  const int32_t rc = number_of(so_call(kCloseService, {}));
  if (rc == kSuccess) {
    opened_ = false;
    release_binding();
  }
  override_ = rc;
  return rc;
}

void CPowerCtlCtrl::on_freeze_events(bool freeze) {
  bool tell = false;
  if (freeze) {
    tell = ++freeze_count_ == 1;
  } else if (freeze_count_ <= 0) {
    freeze_count_ = 0;  // a thaw without its freeze
  } else {
    tell = --freeze_count_ == 0;
  }
  if (tell && opened_) (void)so_call(kCOFreezeEvents, {pc::Variant(freeze)});
}

pc::Extent CPowerCtlCtrl::on_set_extent(pc::Extent) { return {28, 28}; }

// ---------------------------------------------------------------------------------------------
// Forwarding

pc::Variant CPowerCtlCtrl::so_call(Row row, std::initializer_list<pc::Variant> args) {
  pc::Ref<pc::Dispatch> so = so_;  // held for the call: a handler may end the binding meanwhile
  std::vector<pc::Variant> v(args);
  pc::Variant result;
  pc::ExcepInfo excep;
  const pc::HResult hr = so->invoke(ids_[static_cast<std::size_t>(row)], pc::kLocaleSystemDefault,
                                    pc::InvokeKind::Method, v, &result, &excep);
  if (pc::failed(hr)) {
    if (hr == pc::kException && excep.code != 0) throw pc::DispatchError{excep.code, excep.description};
    throw pc::ComError{hr == pc::kException && pc::failed(excep.scode) ? excep.scode : hr};
  }
  return result;
}

int32_t CPowerCtlCtrl::so_number(int32_t index) { return number_of(so_call(kGetPropertyNumber, {pc::Variant(index)})); }

pc::BStr CPowerCtlCtrl::so_string(int32_t index) {
  const pc::Variant v = so_call(kGetPropertyString, {pc::Variant(index)});
  return v.bstr() ? *v.bstr() : pc::BStr();
}

int32_t CPowerCtlCtrl::forward(Row row, int32_t gate, std::initializer_list<pc::Variant> args) {
  override_ = -1;
  if (!opened_) return kClosed;
  if (gated(gate)) return override_ = kNoService;
  return number_of(so_call(row, args));
}

void CPowerCtlCtrl::set_number(int32_t index, int32_t gate, int32_t value, bool marks_modified) {
  override_ = -1;
  if (!opened_) return;
  if (gated(gate)) {
    override_ = kNoService;
    return;
  }
  (void)so_call(kSetPropertyNumber, {pc::Variant(index), pc::Variant(value)});
  if (marks_modified) set_modified_flag(true);
}

int32_t CPowerCtlCtrl::GetResultCode() {
  if (override_ != -1) return override_;
  if (!opened_) return kClosed;
  return so_number(pidx::ResultCode);
}

int32_t CPowerCtlCtrl::GetResultCodeExtended() {
  if (override_ != -1 || !opened_) return 0;
  return so_number(pidx::ResultCodeExtended);
}

int32_t CPowerCtlCtrl::GetState() {
  if (!opened_) return kStateClosed;
  return so_number(pidx::State);
}

// ---------------------------------------------------------------------------------------------
// Callbacks and events

void CPowerCtlCtrl::SODirectIO(int32_t event_number, int32_t* data, pc::BStr* text) {
  deliver(kCommandDirectIO, [&] {
    dio_number_ = event_number;
    dio_data_ = data;
    dio_text_ = text;
  });
}

void CPowerCtlCtrl::SOError(int32_t result_code, int32_t extended, int32_t locus, int32_t* response) {
  deliver(kCommandError, [&] {
    error_code_ = result_code;
    error_extended_ = extended;
    error_locus_ = locus;
    error_response_ = response;
  });
}

void CPowerCtlCtrl::SOStatusUpdate(int32_t data) {
  deliver(kCommandStatusUpdate, [&] { status_data_ = data; });
}

void CPowerCtlCtrl::deliver(uint32_t command, const std::function<void()>& store) {
  if (std::this_thread::get_id() == owner_) {
    deliver_here(command, store);
    return;
  }
  const std::function<void()> run = [&] { deliver_here(command, store); };
  // Fails only when the control's window is gone, and then there is nobody to deliver to.
  (void)pw::send(window_.hwnd(), kRunOnOwner, 0, reinterpret_cast<pw::LParam>(&run));
}

void CPowerCtlCtrl::deliver_here(uint32_t command, const std::function<void()>& store) {
  ++depth_;
  store();
  (void)pw::send(window_.hwnd(), pw::WM_COMMAND, command, 0);
  if (--depth_ == 0) settle();
}

uint32_t CPowerCtlCtrl::on_message(uint32_t message, pw::WParam wparam, pw::LParam lparam) {
  switch (message) {
    case pw::WM_COMMAND:
      if (on_command(static_cast<uint32_t>(wparam & 0xFFFF))) return 0;
      break;
    case kRunOnOwner:
      (*reinterpret_cast<const std::function<void()>*>(lparam))();
      return 0;
    case kReleaseLater:
      release_later();  // may end the control: nothing of it is touched after
      return 0;
    default:
      break;
  }
  return pw::default_window_proc(message, wparam, lparam);
}

bool CPowerCtlCtrl::on_command(uint32_t command) {
  switch (command) {
    case kCommandDirectIO:
      if (opened_) {
        pc::Variant args[] = {pc::Variant(dio_number_), pc::Variant(dio_data_), pc::Variant(dio_text_)};
        fire_event(power_ctl::event::DirectIOEvent, args);
      }
      return true;
    case kCommandError:
      if (opened_) {
        pc::Variant args[] = {pc::Variant(error_code_), pc::Variant(error_extended_), pc::Variant(error_locus_),
                              pc::Variant(error_response_)};
        fire_event(power_ctl::event::ErrorEvent, args);
      }
      return true;
    case kCommandStatusUpdate:
      if (opened_) {
        pc::Variant args[] = {pc::Variant(status_data_)};
        fire_event(power_ctl::event::StatusUpdateEvent, args);
      }
      return true;
    case kCommandData:
    case kCommandOutputComplete:
      return true;  // the control has no such events
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// The dispatch interface _DPowerCtl

const pc::DispatchMap& CPowerCtlCtrl::dispatch_map() const {
  using C = CPowerCtlCtrl;
  namespace id = power_ctl::dispid;
  static const pc::DispatchMap map{
      pc::property<&C::GetNumber<pidx::BinaryConversion>, &C::SetNumber<pidx::BinaryConversion, 0, true>>(
          "BinaryConversion")
          .with_id(id::BinaryConversion),
      pc::property<&C::GetNumber<pidx::CapPowerReporting>>("CapPowerReporting").with_id(id::CapPowerReporting),
      pc::property<&C::GetString<pidx::CheckHealthText>>("CheckHealthText").with_id(id::CheckHealthText),
      pc::property<&C::GetBool<pidx::Claimed>>("Claimed").with_id(id::Claimed),
      pc::property<&C::GetBool<pidx::DeviceEnabled>, &C::SetBool<pidx::DeviceEnabled>>("DeviceEnabled")
          .with_id(id::DeviceEnabled),
      pc::property<&C::GetBool<pidx::FreezeEvents>, &C::SetBool<pidx::FreezeEvents>>("FreezeEvents")
          .with_id(id::FreezeEvents),
      pc::property<&C::GetOpenResult>("OpenResult").with_id(id::OpenResult),
      pc::property<&C::GetNumber<pidx::PowerNotify>, &C::SetNumber<pidx::PowerNotify, 0, true>>("PowerNotify")
          .with_id(id::PowerNotify),
      pc::property<&C::GetNumber<pidx::PowerState>>("PowerState").with_id(id::PowerState),
      pc::property<&C::GetResultCode>("ResultCode").with_id(id::ResultCode),
      pc::property<&C::GetResultCodeExtended>("ResultCodeExtended").with_id(id::ResultCodeExtended),
      pc::property<&C::GetState>("State").with_id(id::State),
      pc::property<&C::GetControlObjectDescription>("ControlObjectDescription").with_id(id::ControlObjectDescription),
      pc::property<&C::GetControlObjectVersion>("ControlObjectVersion").with_id(id::ControlObjectVersion),
      pc::property<&C::GetString<pidx::ServiceObjectDescription>>("ServiceObjectDescription")
          .with_id(id::ServiceObjectDescription),
      pc::property<&C::GetNumber<pidx::ServiceObjectVersion>>("ServiceObjectVersion").with_id(id::ServiceObjectVersion),
      pc::property<&C::GetString<pidx::DeviceDescription>>("DeviceDescription").with_id(id::DeviceDescription),
      pc::property<&C::GetString<pidx::DeviceName>>("DeviceName").with_id(id::DeviceName),
      pc::property<&C::GetBool<pidx::pwr::CapFanAlarm>>("CapFanAlarm").with_id(id::CapFanAlarm),
      pc::property<&C::GetBool<pidx::pwr::CapHeatAlarm>>("CapHeatAlarm").with_id(id::CapHeatAlarm),
      pc::property<&C::GetBool<pidx::pwr::CapQuickCharge>>("CapQuickCharge").with_id(id::CapQuickCharge),
      pc::property<&C::GetBool<pidx::pwr::CapShutdownPOS>>("CapShutdownPOS").with_id(id::CapShutdownPOS),
      pc::property<&C::GetNumber<pidx::pwr::CapUPSChargeState>>("CapUPSChargeState").with_id(id::CapUPSChargeState),
      pc::property<&C::GetNumber<pidx::pwr::EnforcedShutdownDelayTime>,
                   &C::SetNumber<pidx::pwr::EnforcedShutdownDelayTime, 0, true>>("EnforcedShutdownDelayTime")
          .with_id(id::EnforcedShutdownDelayTime),
      pc::property<&C::GetNumber<pidx::pwr::PowerFailDelayTime>>("PowerFailDelayTime").with_id(id::PowerFailDelayTime),
      pc::property<&C::GetBool<pidx::pwr::QuickChargeMode>>("QuickChargeMode").with_id(id::QuickChargeMode),
      pc::property<&C::GetNumber<pidx::pwr::QuickChargeTime>>("QuickChargeTime").with_id(id::QuickChargeTime),
      pc::property<&C::GetNumber<pidx::pwr::UPSChargeState>>("UPSChargeState").with_id(id::UPSChargeState),
      pc::method<&C::Open>("Open").with_id(id::Open),
      pc::method<&C::Close>("Close").with_id(id::Close),
      pc::method<&C::ClaimDevice>("ClaimDevice").with_id(id::ClaimDevice),
      pc::method<&C::ReleaseDevice>("ReleaseDevice").with_id(id::ReleaseDevice),
      pc::method<&C::CheckHealth>("CheckHealth").with_id(id::CheckHealth),
      pc::method<&C::DirectIO>("DirectIO").with_id(id::DirectIO),
      pc::method<&C::SODirectIO>("SODirectIO").with_id(id::SODirectIO),
      pc::method<&C::SOError>("SOError").with_id(id::SOError),
      pc::method<&C::SOStatusUpdate>("SOStatusUpdate").with_id(id::SOStatusUpdate),
      pc::method<&C::ShutdownPOS>("ShutdownPOS").with_id(id::ShutdownPOS),
      pc::property<&C::GetBool<pidx::CapStatisticsReporting, 8>>("CapStatisticsReporting")
          .with_id(id::CapStatisticsReporting),
      pc::property<&C::GetBool<pidx::CapUpdateStatistics, 8>>("CapUpdateStatistics").with_id(id::CapUpdateStatistics),
      pc::method<&C::ResetStatistics>("ResetStatistics").with_id(id::ResetStatistics),
      pc::method<&C::RetrieveStatistics>("RetrieveStatistics").with_id(id::RetrieveStatistics),
      pc::method<&C::UpdateStatistics>("UpdateStatistics").with_id(id::UpdateStatistics),
      pc::property<&C::GetBool<pidx::CapCompareFirmwareVersion, 9>>("CapCompareFirmwareVersion")
          .with_id(id::CapCompareFirmwareVersion),
      pc::property<&C::GetBool<pidx::CapUpdateFirmware, 9>>("CapUpdateFirmware").with_id(id::CapUpdateFirmware),
      pc::property<&C::GetNumber<pidx::pwr::BatteryCapacityRemaining, 9>>("BatteryCapacityRemaining")
          .with_id(id::BatteryCapacityRemaining),
      pc::property<&C::GetNumber<pidx::pwr::BatteryCriticallyLowThreshold, 9>,
                   &C::SetNumber<pidx::pwr::BatteryCriticallyLowThreshold, 9, true>>("BatteryCriticallyLowThreshold")
          .with_id(id::BatteryCriticallyLowThreshold),
      pc::property<&C::GetNumber<pidx::pwr::BatteryLowThreshold, 9>,
                   &C::SetNumber<pidx::pwr::BatteryLowThreshold, 9, true>>("BatteryLowThreshold")
          .with_id(id::BatteryLowThreshold),
      pc::property<&C::GetBool<pidx::pwr::CapBatteryCapacityRemaining, 9>>("CapBatteryCapacityRemaining")
          .with_id(id::CapBatteryCapacityRemaining),
      pc::property<&C::GetBool<pidx::pwr::CapRestartPOS, 9>>("CapRestartPOS").with_id(id::CapRestartPOS),
      pc::property<&C::GetBool<pidx::pwr::CapStandbyPOS, 9>>("CapStandbyPOS").with_id(id::CapStandbyPOS),
      pc::property<&C::GetBool<pidx::pwr::CapSuspendPOS, 9>>("CapSuspendPOS").with_id(id::CapSuspendPOS),
      pc::property<&C::GetBool<pidx::pwr::CapVariableBatteryCriticallyLowThreshold, 9>>(
          "CapVariableBatteryCriticallyLowThreshold")
          .with_id(id::CapVariableBatteryCriticallyLowThreshold),
      pc::property<&C::GetBool<pidx::pwr::CapVariableBatteryLowThreshold, 9>>("CapVariableBatteryLowThreshold")
          .with_id(id::CapVariableBatteryLowThreshold),
      pc::property<&C::GetNumber<pidx::pwr::PowerSource, 9>>("PowerSource").with_id(id::PowerSource),
      pc::method<&C::CompareFirmwareVersion>("CompareFirmwareVersion").with_id(id::CompareFirmwareVersion),
      pc::method<&C::UpdateFirmware>("UpdateFirmware").with_id(id::UpdateFirmware),
      pc::method<&C::RestartPOS>("RestartPOS").with_id(id::RestartPOS),
      pc::method<&C::StandbyPOS>("StandbyPOS").with_id(id::StandbyPOS),
      pc::method<&C::SuspendPOS>("SuspendPOS").with_id(id::SuspendPOS),
  };
  return map;
}

const pc::DispatchMap& CPowerCtlPropPage::dispatch_map() const {
  static const pc::DispatchMap map{};
  return map;
}

}  // namespace opos::powerctl

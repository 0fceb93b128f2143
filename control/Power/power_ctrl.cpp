#include "control/Power/power_ctrl.h"

#include <cmath>
#include <limits>
#include <vector>

#include "platform/codepage/codepage.h"
#include "platform/com/automation.h"

namespace opos::powerlib {

bool warning_seconds(const pc::Variant& value, int32_t* seconds) {
  if (const double* d = value.r8()) {
    // The default rounding mode rounds half to even.
    const double whole = std::nearbyint(*d);
    if (!std::isfinite(whole) || whole < std::numeric_limits<int32_t>::min() ||
        whole > std::numeric_limits<int32_t>::max())
      return false;
    *seconds = static_cast<int32_t>(whole);
    return true;
  }
  if (value.boolean()) return false;
  return value.to_i4(seconds);
}

pc::Ref<pc::Dispatch> CPowerCtrl::create(pc::ModuleLock* module) {
  return pc::Ref<pc::Dispatch>::adopt(new CPowerCtrl(module));
}

CPowerCtrl::CPowerCtrl(pc::ModuleLock* module) : AutomationControl(module, {kEventsIid}, {28, 28}) {
  // The unit's events carry values only: what a handler might answer stays with the control.
  unit_.events().direct_io = [this](int32_t number, int32_t* data, pc::BStr* text) {
    fire(power_control::event::DirectIOEvent,
         {pc::Variant(number), pc::Variant(data ? *data : 0), pc::Variant(text ? *text : pc::BStr())});
  };
  unit_.events().error = [this](int32_t rc, int32_t extended, int32_t locus, int32_t* response) {
    fire(power_control::event::ErrorEvent,
         {pc::Variant(rc), pc::Variant(extended), pc::Variant(locus), pc::Variant(response ? *response : 0)});
  };
  unit_.events().status_update = [this](int32_t status) {
    fire(power_control::event::StatusUpdateEvent, {pc::Variant(status)});
  };
}

CPowerCtrl::~CPowerCtrl() { disconnect_sinks(); }

void CPowerCtrl::fire(pc::DispId id, std::initializer_list<pc::Variant> args) {
  const pc::Ref<pc::Dispatch> keep = pc::Ref<pc::Dispatch>::share(this);
  std::vector<pc::Variant> v(args);
  fire_event(id, v);
}

int32_t CPowerCtrl::Open(const pc::BStr& device_name) {
  return unit_.Open(platform::codepage::from_utf16(device_name).bytes);
}

void CPowerCtrl::set_warning(void (co::PowerSupplyUnit::*set)(int32_t), const pc::Variant& seconds) {
  int32_t whole = 0;
  if (!warning_seconds(seconds, &whole)) throw pc::ComError{pc::kTypeMismatch};
  (unit_.*set)(whole);
}

void CPowerCtrl::SetWarningPF(const pc::Variant& seconds) {
  set_warning(&co::PowerSupplyUnit::SetPowerFailWarningTime, seconds);
}
void CPowerCtrl::SetWarningBL(const pc::Variant& seconds) {
  set_warning(&co::PowerSupplyUnit::SetBatteryLowWarningTime, seconds);
}
void CPowerCtrl::SetWarningFA(const pc::Variant& seconds) {
  set_warning(&co::PowerSupplyUnit::SetFanAlarmWarningTime, seconds);
}

const pc::DispatchMap& CPowerCtrl::dispatch_map() const {
  using C = CPowerCtrl;
  namespace id = power_control::dispid;
  static const pc::DispatchMap map{
      pc::property<&C::GetCheckHealthText>("CheckHealthText").with_id(id::CheckHealthText),
      pc::property<&C::GetClaimed>("Claimed").with_id(id::Claimed),
      pc::property<&C::GetDeviceEnabled, &C::SetDeviceEnabled>("DeviceEnabled").with_id(id::DeviceEnabled),
      pc::property<&C::GetFreezeEvents, &C::SetFreezeEvents>("FreezeEvents").with_id(id::FreezeEvents),
      pc::property<&C::GetResultCode>("ResultCode").with_id(id::ResultCode),
      pc::property<&C::GetResultCodeExtended>("ResultCodeExtended").with_id(id::ResultCodeExtended),
      pc::property<&C::GetState>("State").with_id(id::State),
      pc::property<&C::GetControlObjectDescription>("ControlObjectDescription").with_id(id::ControlObjectDescription),
      pc::property<&C::GetControlObjectVersion>("ControlObjectVersion").with_id(id::ControlObjectVersion),
      pc::property<&C::GetServiceObjectDescription>("ServiceObjectDescription").with_id(id::ServiceObjectDescription),
      pc::property<&C::GetServiceObjectVersion>("ServiceObjectVersion").with_id(id::ServiceObjectVersion),
      pc::property<&C::GetDeviceDescription>("DeviceDescription").with_id(id::DeviceDescription),
      pc::property<&C::GetDeviceName>("DeviceName").with_id(id::DeviceName),
      pc::property<&C::GetEventMask, &C::SetEventMask>("EventMask").with_id(id::EventMask),
      pc::property<&C::GetPSaveMode, &C::SetPSaveMode>("PSaveMode").with_id(id::PSaveMode),
      pc::property<&C::GetPowerStatus>("PowerStatus").with_id(id::PowerStatus),
      pc::property<&C::GetWarningPF, &C::SetWarningPF>("WarningPF").with_id(id::WarningPF),
      pc::property<&C::GetWarningBL, &C::SetWarningBL>("WarningBL").with_id(id::WarningBL),
      pc::property<&C::GetWarningFA, &C::SetWarningFA>("WarningFA").with_id(id::WarningFA),
      pc::method<&C::Open>("Open").with_id(id::Open),
      pc::method<&C::Close>("Close").with_id(id::Close),
      pc::method<&C::ClaimDevice>("ClaimDevice").with_id(id::ClaimDevice),
      pc::method<&C::ReleaseDevice>("ReleaseDevice").with_id(id::ReleaseDevice),
      pc::method<&C::CheckHealth>("CheckHealth").with_id(id::CheckHealth),
      pc::method<&C::DirectIO>("DirectIO").with_id(id::DirectIO),
      pc::method<&C::SoftPowerOff>("SoftPowerOff").with_id(id::SoftPowerOff),
      pc::method<&C::SoftDump>("SoftDump").with_id(id::SoftDump),
  };
  return map;
}

}  // namespace opos::powerlib

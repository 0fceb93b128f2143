// CPowerCtrl: the power control ("POWERLib.Power") that the power manager and the power tester
// host. It is the Control Object of the power-supply unit (device class "TqPowerSupplyUnit")
// inside: Open resolves a logical name to whichever power-supply Service Object its device key
// names (the control board's or the power board's), the members forward to it, and the unit's
// events fire into the container's sinks with their values.
//
// The control belongs to the thread that created it: the unit's events come there while it runs
// its messages, and fire inside them.
#pragma once

#include <cstdint>

#include "co/power_supply_unit.h"
#include "opos/power_control.h"
#include "platform/com/control.h"
#include "platform/com/dispatch.h"
#include "platform/com/variant.h"

namespace opos::powerlib {

namespace pc = platform::com;

inline constexpr pc::Guid kClsid = pc::guid(power_control::kClsid);
inline constexpr pc::Guid kLibId = pc::guid(power_control::kLibId);
inline constexpr pc::Guid kDispatchIid = pc::guid(power_control::kDispatchIid);
inline constexpr pc::Guid kEventsIid = pc::guid(power_control::kEventsIid);

// A warning time written as a number: an integer as it is, a double rounded to whole seconds
// (half to even); false for anything else.
bool warning_seconds(const pc::Variant& value, int32_t* seconds);

class CPowerCtrl final : public pc::AutomationControl {
 public:
  static pc::Ref<pc::Dispatch> create(pc::ModuleLock* module);

  // --- Properties.
  pc::BStr GetCheckHealthText() { return unit_.CheckHealthText(); }
  bool GetClaimed() { return unit_.Claimed(); }
  bool GetDeviceEnabled() { return unit_.DeviceEnabled(); }
  void SetDeviceEnabled(bool on) { unit_.SetDeviceEnabled(on); }
  bool GetFreezeEvents() { return unit_.FreezeEvents(); }
  void SetFreezeEvents(bool on) { unit_.SetFreezeEvents(on); }
  int32_t GetResultCode() { return unit_.ResultCode(); }
  int32_t GetResultCodeExtended() { return unit_.ResultCodeExtended(); }
  int32_t GetState() { return unit_.State(); }
  pc::BStr GetControlObjectDescription() { return unit_.ControlObjectDescription(); }
  int32_t GetControlObjectVersion() { return unit_.ControlObjectVersion(); }
  pc::BStr GetServiceObjectDescription() { return unit_.ServiceObjectDescription(); }
  int32_t GetServiceObjectVersion() { return unit_.ServiceObjectVersion(); }
  pc::BStr GetDeviceDescription() { return unit_.DeviceDescription(); }
  pc::BStr GetDeviceName() { return unit_.DeviceName(); }
  int32_t GetEventMask() { return unit_.StatusMask(); }
  void SetEventMask(int32_t mask) { unit_.SetStatusMask(mask); }
  int32_t GetPSaveMode() { return unit_.PowerSaveMode(); }
  void SetPSaveMode(int32_t mode) { unit_.SetPowerSaveMode(mode); }
  int32_t GetPowerStatus() { return unit_.PowerStatus(); }
  int32_t GetWarningPF() { return unit_.PowerFailWarningTime(); }
  void SetWarningPF(const pc::Variant& seconds);
  int32_t GetWarningBL() { return unit_.BatteryLowWarningTime(); }
  void SetWarningBL(const pc::Variant& seconds);
  int32_t GetWarningFA() { return unit_.FanAlarmWarningTime(); }
  void SetWarningFA(const pc::Variant& seconds);

  // --- Methods.
  int32_t Open(const pc::BStr& device_name);
  int32_t Close() { return unit_.Close(); }
  int32_t ClaimDevice(int32_t timeout) { return unit_.ClaimDevice(timeout); }
  int32_t ReleaseDevice() { return unit_.ReleaseDevice(); }
  int32_t CheckHealth(int32_t level) { return unit_.CheckHealth(level); }
  int32_t DirectIO(int32_t command, int32_t* data, pc::BStr* text) { return unit_.DirectIO(command, data, text); }
  int32_t SoftPowerOff(int32_t delay) { return unit_.SoftPowerOff(delay); }
  int32_t SoftDump() { return unit_.SoftDump(); }

 protected:
  const pc::DispatchMap& dispatch_map() const override;

 private:
  explicit CPowerCtrl(pc::ModuleLock* module);
  ~CPowerCtrl() override;
  // Fires the event `id` with `args`, the control held meanwhile: a handler may let it go.
  void fire(pc::DispId id, std::initializer_list<pc::Variant> args);
  // A warning time's write: refused with a type mismatch the caller sees.
  void set_warning(void (co::PowerSupplyUnit::*set)(int32_t), const pc::Variant& seconds);

  co::PowerSupplyUnit unit_;
};

}  // namespace opos::powerlib

// The Control Object of the power-supply unit of a control board (device class
// "TqPowerSupplyUnit", not an OPOS standard class). Its Service Object names its methods Close,
// Claim and Release; the Control Object binds those to CloseService, ClaimDevice and
// ReleaseDevice.
#pragma once

#include "co/control_object.h"
#include "opos/power_supply_unit.h"

namespace opos::co {

class PowerSupplyUnit : public ControlObject {
 public:
  PowerSupplyUnit() : ControlObject("TqPowerSupplyUnit") {}

  int32_t SoftPowerOff(int32_t delay_seconds) { return Call("SoftPowerOff", {Variant(delay_seconds)}); }
  int32_t SoftDump() { return Call("SoftDump", {}); }

  int32_t StatusMask() const { return GetPropertyNumber(pidx::psu::StatusMask); }
  void SetStatusMask(int32_t mask) { SetPropertyNumber(pidx::psu::StatusMask, mask); }
  int32_t PowerSaveMode() const { return GetPropertyNumber(pidx::psu::PowerSaveMode); }
  void SetPowerSaveMode(int32_t mode) { SetPropertyNumber(pidx::psu::PowerSaveMode, mode); }
  int32_t PowerStatus() const { return GetPropertyNumber(pidx::psu::PowerStatus); }
  int32_t PowerFailWarningTime() const { return GetPropertyNumber(pidx::psu::PowerFailWarningTime); }
  void SetPowerFailWarningTime(int32_t seconds) { SetPropertyNumber(pidx::psu::PowerFailWarningTime, seconds); }
  int32_t BatteryLowWarningTime() const { return GetPropertyNumber(pidx::psu::BatteryLowWarningTime); }
  void SetBatteryLowWarningTime(int32_t seconds) { SetPropertyNumber(pidx::psu::BatteryLowWarningTime, seconds); }
  int32_t FanAlarmWarningTime() const { return GetPropertyNumber(pidx::psu::FanAlarmWarningTime); }
  void SetFanAlarmWarningTime(int32_t seconds) { SetPropertyNumber(pidx::psu::FanAlarmWarningTime, seconds); }
};

}  // namespace opos::co

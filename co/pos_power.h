// The POSPower Control Object: the power states and the UPS of the terminal. Its Service Object
// reports power failures and the battery as StatusUpdate events (PowerState changes with
// PowerNotify on, the UPS charge always) and answers the POSPower properties; the methods that
// would shut the terminal down, restart it or suspend it are the Service Object's to refuse.
#pragma once

#include "co/control_object.h"
#include "opos/pos_power.h"

namespace opos::co {

class POSPower : public ControlObject {
 public:
  POSPower() : ControlObject("POSPower") {}

  int32_t ShutdownPOS() { return Call("ShutdownPOS", {}); }
  int32_t RestartPOS() { return Call("RestartPOS", {}); }
  int32_t StandbyPOS(int32_t reason) { return Call("StandbyPOS", {Variant(reason)}); }
  int32_t SuspendPOS(int32_t reason) { return Call("SuspendPOS", {Variant(reason)}); }

  int32_t EnforcedShutdownDelayTime() const { return GetPropertyNumber(pidx::pwr::EnforcedShutdownDelayTime); }
  void SetEnforcedShutdownDelayTime(int32_t ms) { SetPropertyNumber(pidx::pwr::EnforcedShutdownDelayTime, ms); }
  int32_t PowerFailDelayTime() const { return GetPropertyNumber(pidx::pwr::PowerFailDelayTime); }
  bool QuickChargeMode() const { return GetPropertyNumber(pidx::pwr::QuickChargeMode) != 0; }
  int32_t QuickChargeTime() const { return GetPropertyNumber(pidx::pwr::QuickChargeTime); }
  int32_t UPSChargeState() const { return GetPropertyNumber(pidx::pwr::UPSChargeState); }
  int32_t BatteryCapacityRemaining() const { return GetPropertyNumber(pidx::pwr::BatteryCapacityRemaining); }
  int32_t BatteryCriticallyLowThreshold() const { return GetPropertyNumber(pidx::pwr::BatteryCriticallyLowThreshold); }
  void SetBatteryCriticallyLowThreshold(int32_t v) { SetPropertyNumber(pidx::pwr::BatteryCriticallyLowThreshold, v); }
  int32_t BatteryLowThreshold() const { return GetPropertyNumber(pidx::pwr::BatteryLowThreshold); }
  void SetBatteryLowThreshold(int32_t v) { SetPropertyNumber(pidx::pwr::BatteryLowThreshold, v); }
  int32_t PowerSource() const { return GetPropertyNumber(pidx::pwr::PowerSource); }

  bool CapFanAlarm() const { return GetPropertyNumber(pidx::pwr::CapFanAlarm) != 0; }
  bool CapHeatAlarm() const { return GetPropertyNumber(pidx::pwr::CapHeatAlarm) != 0; }
  bool CapQuickCharge() const { return GetPropertyNumber(pidx::pwr::CapQuickCharge) != 0; }
  bool CapShutdownPOS() const { return GetPropertyNumber(pidx::pwr::CapShutdownPOS) != 0; }
  int32_t CapUPSChargeState() const { return GetPropertyNumber(pidx::pwr::CapUPSChargeState); }
  bool CapBatteryCapacityRemaining() const { return GetPropertyNumber(pidx::pwr::CapBatteryCapacityRemaining) != 0; }
  bool CapRestartPOS() const { return GetPropertyNumber(pidx::pwr::CapRestartPOS) != 0; }
  bool CapStandbyPOS() const { return GetPropertyNumber(pidx::pwr::CapStandbyPOS) != 0; }
  bool CapSuspendPOS() const { return GetPropertyNumber(pidx::pwr::CapSuspendPOS) != 0; }
  bool CapVariableBatteryCriticallyLowThreshold() const {
    return GetPropertyNumber(pidx::pwr::CapVariableBatteryCriticallyLowThreshold) != 0;
  }
  bool CapVariableBatteryLowThreshold() const {
    return GetPropertyNumber(pidx::pwr::CapVariableBatteryLowThreshold) != 0;
  }
};

}  // namespace opos::co

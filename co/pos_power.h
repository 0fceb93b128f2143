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

  int32_t EnforcedShutdownDelayTime() const { return GetPropertyNumber(pidx::EnforcedShutdownDelayTime); }
  void SetEnforcedShutdownDelayTime(int32_t ms) { SetPropertyNumber(pidx::EnforcedShutdownDelayTime, ms); }
  int32_t PowerFailDelayTime() const { return GetPropertyNumber(pidx::PowerFailDelayTime); }
  bool QuickChargeMode() const { return GetPropertyNumber(pidx::QuickChargeMode) != 0; }
  int32_t QuickChargeTime() const { return GetPropertyNumber(pidx::QuickChargeTime); }
  int32_t UPSChargeState() const { return GetPropertyNumber(pidx::UPSChargeState); }
  int32_t BatteryCapacityRemaining() const { return GetPropertyNumber(pidx::BatteryCapacityRemaining); }
  int32_t BatteryCriticallyLowThreshold() const { return GetPropertyNumber(pidx::BatteryCriticallyLowThreshold); }
  void SetBatteryCriticallyLowThreshold(int32_t v) { SetPropertyNumber(pidx::BatteryCriticallyLowThreshold, v); }
  int32_t BatteryLowThreshold() const { return GetPropertyNumber(pidx::BatteryLowThreshold); }
  void SetBatteryLowThreshold(int32_t v) { SetPropertyNumber(pidx::BatteryLowThreshold, v); }
  int32_t PowerSource() const { return GetPropertyNumber(pidx::PowerSource); }

  bool CapFanAlarm() const { return GetPropertyNumber(pidx::CapFanAlarm) != 0; }
  bool CapHeatAlarm() const { return GetPropertyNumber(pidx::CapHeatAlarm) != 0; }
  bool CapQuickCharge() const { return GetPropertyNumber(pidx::CapQuickCharge) != 0; }
  bool CapShutdownPOS() const { return GetPropertyNumber(pidx::CapShutdownPOS) != 0; }
  int32_t CapUPSChargeState() const { return GetPropertyNumber(pidx::CapUPSChargeState); }
  bool CapBatteryCapacityRemaining() const { return GetPropertyNumber(pidx::CapBatteryCapacityRemaining) != 0; }
  bool CapRestartPOS() const { return GetPropertyNumber(pidx::CapRestartPOS) != 0; }
  bool CapStandbyPOS() const { return GetPropertyNumber(pidx::CapStandbyPOS) != 0; }
  bool CapSuspendPOS() const { return GetPropertyNumber(pidx::CapSuspendPOS) != 0; }
  bool CapVariableBatteryCriticallyLowThreshold() const {
    return GetPropertyNumber(pidx::CapVariableBatteryCriticallyLowThreshold) != 0;
  }
  bool CapVariableBatteryLowThreshold() const { return GetPropertyNumber(pidx::CapVariableBatteryLowThreshold) != 0; }
};

}  // namespace opos::co

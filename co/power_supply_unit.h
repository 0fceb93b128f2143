// The Control Object of the power-supply unit of a control board (device class
// "TqPowerSupplyUnit", not an OPOS standard class). Its Service Object names its methods Close,
// Claim and Release; the Control Object binds those to CloseService, ClaimDevice and
// ReleaseDevice.
#pragma once

#include "co/control_object.h"

namespace opos::co {

class PowerSupplyUnit : public ControlObject {
 public:
  // Property indexes of the class.
  static constexpr int32_t kStatusMask = 80001;
  static constexpr int32_t kPowerSaveMode = 80002;
  static constexpr int32_t kPowerStatus = 80003;
  static constexpr int32_t kPowerFailWarningTime = 80004;
  static constexpr int32_t kBatteryLowWarningTime = 80005;
  static constexpr int32_t kFanAlarmWarningTime = 80006;

  // Bits of the power status.
  static constexpr int32_t kCpuFanAlarm = 0x01;
  static constexpr int32_t kFanAlarm = 0x02;
  static constexpr int32_t kDumpSwitch = 0x04;
  static constexpr int32_t kAcPowerFailure = 0x08;
  static constexpr int32_t kBatteryLow = 0x10;
  static constexpr int32_t kCmosBatteryLow = 0x20;
  static constexpr int32_t kChargeError = 0x40;
  static constexpr int32_t kChassisFanAlarm = 0x80;
  static constexpr int32_t kWarningTimerExpired = 0x100;
  static constexpr int32_t kSoftDumpRunning = 0x200;
  static constexpr int32_t kPowerFanAlarm = 0x400;

  PowerSupplyUnit() : ControlObject("TqPowerSupplyUnit") {}

  int32_t SoftPowerOff(int32_t delay_seconds) { return Call("SoftPowerOff", {Variant(delay_seconds)}); }
  int32_t SoftDump() { return Call("SoftDump", {}); }

  int32_t StatusMask() const { return GetPropertyNumber(kStatusMask); }
  void SetStatusMask(int32_t mask) { SetPropertyNumber(kStatusMask, mask); }
  int32_t PowerSaveMode() const { return GetPropertyNumber(kPowerSaveMode); }
  void SetPowerSaveMode(int32_t mode) { SetPropertyNumber(kPowerSaveMode, mode); }
  int32_t PowerStatus() const { return GetPropertyNumber(kPowerStatus); }
  int32_t PowerFailWarningTime() const { return GetPropertyNumber(kPowerFailWarningTime); }
  void SetPowerFailWarningTime(int32_t seconds) { SetPropertyNumber(kPowerFailWarningTime, seconds); }
  int32_t BatteryLowWarningTime() const { return GetPropertyNumber(kBatteryLowWarningTime); }
  void SetBatteryLowWarningTime(int32_t seconds) { SetPropertyNumber(kBatteryLowWarningTime, seconds); }
  int32_t FanAlarmWarningTime() const { return GetPropertyNumber(kFanAlarmWarningTime); }
  void SetFanAlarmWarningTime(int32_t seconds) { SetPropertyNumber(kFanAlarmWarningTime, seconds); }
};

}  // namespace opos::co

// The numbers of the control board's power-supply unit (device class "TqPowerSupplyUnit", not an
// OPOS standard class).
#pragma once

#include <cstdint>

namespace opos {

namespace pidx::psu {
inline constexpr int32_t StatusMask = 80001;
inline constexpr int32_t PowerSaveMode = 80002;
inline constexpr int32_t PowerStatus = 80003;
inline constexpr int32_t PowerFailWarningTime = 80004;
inline constexpr int32_t BatteryLowWarningTime = 80005;
inline constexpr int32_t FanAlarmWarningTime = 80006;
}  // namespace pidx::psu

// Bits of the power status word (PowerStatus and the StatusUpdate value).
namespace psu_status {
inline constexpr int32_t CpuFanAlarm = 0x01;
inline constexpr int32_t FanAlarm = 0x02;
inline constexpr int32_t DumpSwitch = 0x04;
inline constexpr int32_t AcPowerFailure = 0x08;
inline constexpr int32_t BatteryLow = 0x10;
inline constexpr int32_t CmosBatteryLow = 0x20;
inline constexpr int32_t ChargeError = 0x40;
inline constexpr int32_t ChassisFanAlarm = 0x80;
inline constexpr int32_t WarningTimerExpired = 0x100;
inline constexpr int32_t SoftDumpRunning = 0x200;
inline constexpr int32_t PowerFanAlarm = 0x400;
}  // namespace psu_status

}  // namespace opos

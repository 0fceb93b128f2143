// The POSPower's own numbers.
#pragma once

#include <cstdint>

namespace opos {

namespace pidx::pwr {
inline constexpr int32_t EnforcedShutdownDelayTime = 21001;
inline constexpr int32_t PowerFailDelayTime = 21002;
inline constexpr int32_t QuickChargeMode = 21003;
inline constexpr int32_t QuickChargeTime = 21004;
inline constexpr int32_t UPSChargeState = 21005;
inline constexpr int32_t BatteryCapacityRemaining = 21006;
inline constexpr int32_t BatteryCriticallyLowThreshold = 21007;
inline constexpr int32_t BatteryLowThreshold = 21008;
inline constexpr int32_t PowerSource = 21009;
inline constexpr int32_t CapFanAlarm = 21501;
inline constexpr int32_t CapHeatAlarm = 21502;
inline constexpr int32_t CapQuickCharge = 21503;
inline constexpr int32_t CapShutdownPOS = 21504;
inline constexpr int32_t CapUPSChargeState = 21505;
inline constexpr int32_t CapBatteryCapacityRemaining = 21506;
inline constexpr int32_t CapRestartPOS = 21507;
inline constexpr int32_t CapStandbyPOS = 21508;
inline constexpr int32_t CapSuspendPOS = 21509;
inline constexpr int32_t CapVariableBatteryCriticallyLowThreshold = 21510;
inline constexpr int32_t CapVariableBatteryLowThreshold = 21511;
}  // namespace pidx::pwr

// UPSChargeState values (CapUPSChargeState is the sum of those a device reports).
inline constexpr int32_t kUpsFull = 1;
inline constexpr int32_t kUpsWarning = 2;
inline constexpr int32_t kUpsLow = 4;
inline constexpr int32_t kUpsCritical = 8;

// PowerSource values.
inline constexpr int32_t kPowerSourceNotAvailable = 1;
inline constexpr int32_t kPowerSourceAc = 2;
inline constexpr int32_t kPowerSourceBattery = 4;  // the mains failed: the backup supplies the terminal

// StatusUpdate values of the UPS charge.
inline constexpr int32_t kStatusUpsFull = 11;
inline constexpr int32_t kStatusUpsCritical = 14;

}  // namespace opos

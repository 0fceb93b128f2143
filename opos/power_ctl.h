// The POSPower control's interface, as the control and its containers both know it: the
// dispatch identifiers of its dispatch interface _DPowerCtl and of its events interface
// _DPowerCtlEvents, and the identifiers of its type library, interfaces and classes in their
// registry text form.
#pragma once

#include <cstdint>

namespace opos::power_ctl {

inline constexpr const char* kProgId = "OPOS.POSPower";
inline constexpr const char* kClsid = "{8CCA05AB-8104-4E48-9508-1AFBFB617266}";
inline constexpr const char* kLibId = "{50E2FDFC-87A4-403A-A20C-82AA0A65C064}";
inline constexpr const char* kDispatchIid = "{458792D9-2E52-456B-9432-666DE4A9B5EA}";
inline constexpr const char* kEventsIid = "{2F076F39-ECD6-4807-B44A-1320D3024903}";
inline constexpr const char* kPropPageProgId = "POWERCTL.PowerCtlPropPage.1";
inline constexpr const char* kPropPageClsid = "{B4012AA5-3057-4C28-815B-576F3D88EB2F}";

// The control's own version (1.9.0) and the beginning of its description.
inline constexpr int32_t kControlObjectVersion = 1009000;
inline constexpr const char16_t* kDescription = u"OPOS POSPower OLE Control Object";

// _DPowerCtl: properties.
namespace dispid {
inline constexpr int32_t BinaryConversion = 1;
inline constexpr int32_t CapPowerReporting = 2;
inline constexpr int32_t CheckHealthText = 3;
inline constexpr int32_t Claimed = 4;
inline constexpr int32_t DeviceEnabled = 5;
inline constexpr int32_t FreezeEvents = 6;
inline constexpr int32_t OpenResult = 7;
inline constexpr int32_t PowerNotify = 8;
inline constexpr int32_t PowerState = 9;
inline constexpr int32_t ResultCode = 10;
inline constexpr int32_t ResultCodeExtended = 11;
inline constexpr int32_t State = 12;
inline constexpr int32_t ControlObjectDescription = 13;
inline constexpr int32_t ControlObjectVersion = 14;
inline constexpr int32_t ServiceObjectDescription = 15;
inline constexpr int32_t ServiceObjectVersion = 16;
inline constexpr int32_t DeviceDescription = 17;
inline constexpr int32_t DeviceName = 18;
inline constexpr int32_t CapFanAlarm = 19;
inline constexpr int32_t CapHeatAlarm = 20;
inline constexpr int32_t CapQuickCharge = 21;
inline constexpr int32_t CapShutdownPOS = 22;
inline constexpr int32_t CapUPSChargeState = 23;
inline constexpr int32_t EnforcedShutdownDelayTime = 24;
inline constexpr int32_t PowerFailDelayTime = 25;
inline constexpr int32_t QuickChargeMode = 26;
inline constexpr int32_t QuickChargeTime = 27;
inline constexpr int32_t UPSChargeState = 28;
inline constexpr int32_t CapStatisticsReporting = 39;
inline constexpr int32_t CapUpdateStatistics = 40;
inline constexpr int32_t CapCompareFirmwareVersion = 44;
inline constexpr int32_t CapUpdateFirmware = 45;
inline constexpr int32_t BatteryCapacityRemaining = 46;
inline constexpr int32_t BatteryCriticallyLowThreshold = 47;
inline constexpr int32_t BatteryLowThreshold = 48;
inline constexpr int32_t CapBatteryCapacityRemaining = 49;
inline constexpr int32_t CapRestartPOS = 50;
inline constexpr int32_t CapStandbyPOS = 51;
inline constexpr int32_t CapSuspendPOS = 52;
inline constexpr int32_t CapVariableBatteryCriticallyLowThreshold = 53;
inline constexpr int32_t CapVariableBatteryLowThreshold = 54;
inline constexpr int32_t PowerSource = 55;

// _DPowerCtl: methods, and the callbacks of the Service Object (35 to 37).
inline constexpr int32_t Open = 29;
inline constexpr int32_t Close = 30;
inline constexpr int32_t ClaimDevice = 31;
inline constexpr int32_t ReleaseDevice = 32;
inline constexpr int32_t CheckHealth = 33;
inline constexpr int32_t DirectIO = 34;
inline constexpr int32_t SODirectIO = 35;
inline constexpr int32_t SOError = 36;
inline constexpr int32_t SOStatusUpdate = 37;
inline constexpr int32_t ShutdownPOS = 38;
inline constexpr int32_t ResetStatistics = 41;
inline constexpr int32_t RetrieveStatistics = 42;
inline constexpr int32_t UpdateStatistics = 43;
inline constexpr int32_t CompareFirmwareVersion = 56;
inline constexpr int32_t UpdateFirmware = 57;
inline constexpr int32_t RestartPOS = 58;
inline constexpr int32_t StandbyPOS = 59;
inline constexpr int32_t SuspendPOS = 60;
}  // namespace dispid

// _DPowerCtlEvents.
namespace event {
inline constexpr int32_t DirectIOEvent = 1;
inline constexpr int32_t ErrorEvent = 2;
inline constexpr int32_t StatusUpdateEvent = 3;
}  // namespace event

}  // namespace opos::power_ctl

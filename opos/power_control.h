// The power control's interface ("POWERLib.Power"), as the control and its containers both know
// it: the dispatch identifiers of its members and events, and the identifiers of its class, type
// library and interfaces in their registry text form.
#pragma once

#include <cstdint>

namespace opos::power_control {

inline constexpr const char* kProgId = "POWERLib.Power";
inline constexpr const char* kClsid = "{3AF7B22C-8354-45E5-A073-7AE67361303B}";
inline constexpr const char* kLibId = "{71865054-9453-48BE-8224-6F09FDBA591D}";
inline constexpr const char* kDispatchIid = "{6ECCD67A-8745-4302-8B0E-F47A1271BD56}";
inline constexpr const char* kEventsIid = "{6E5C2854-A1B4-49F8-9A45-A4DE55FD219A}";

// The logical device name the power programs open unless told another.
inline constexpr const char* kDefaultDevice = "DefaultPower";

namespace dispid {
inline constexpr int32_t CheckHealthText = 1;
inline constexpr int32_t Claimed = 2;
inline constexpr int32_t DeviceEnabled = 3;
inline constexpr int32_t FreezeEvents = 4;
inline constexpr int32_t ResultCode = 5;
inline constexpr int32_t ResultCodeExtended = 6;
inline constexpr int32_t State = 7;
inline constexpr int32_t ControlObjectDescription = 8;
inline constexpr int32_t ControlObjectVersion = 9;
inline constexpr int32_t ServiceObjectDescription = 10;
inline constexpr int32_t ServiceObjectVersion = 11;
inline constexpr int32_t DeviceDescription = 12;
inline constexpr int32_t DeviceName = 13;
inline constexpr int32_t EventMask = 14;
inline constexpr int32_t PSaveMode = 15;
inline constexpr int32_t PowerStatus = 16;
inline constexpr int32_t WarningPF = 17;
inline constexpr int32_t WarningBL = 18;
inline constexpr int32_t WarningFA = 19;
inline constexpr int32_t Open = 20;
inline constexpr int32_t Close = 21;
inline constexpr int32_t ClaimDevice = 22;
inline constexpr int32_t ReleaseDevice = 23;
inline constexpr int32_t CheckHealth = 24;
inline constexpr int32_t DirectIO = 25;
inline constexpr int32_t SoftPowerOff = 26;
inline constexpr int32_t SoftDump = 30;
}  // namespace dispid

// The events; their arguments are 32-bit integers by value (DirectIOEvent: event number, data,
// text; ErrorEvent: result code, extended code, locus, response).
namespace event {
inline constexpr int32_t DirectIOEvent = 1;
inline constexpr int32_t ErrorEvent = 2;
inline constexpr int32_t StatusUpdateEvent = 3;
}  // namespace event

}  // namespace opos::power_control

// The OPOS numbers that Control Objects and Service Objects share, each spelled once: result
// codes, device states, power states and notifications, error loci and responses, the indexes of
// the common properties and the Control Object's open results. The numbers of one device class
// are in that class's header beside this one (opos/scanner.h, opos/cash_drawer.h, ...).
#pragma once

#include <cstdint>

namespace opos {

// Result codes.
inline constexpr int32_t kSuccess = 0;
inline constexpr int32_t kClosed = 101;
inline constexpr int32_t kClaimed = 102;
inline constexpr int32_t kNotClaimed = 103;
inline constexpr int32_t kNoService = 104;
inline constexpr int32_t kDisabled = 105;
inline constexpr int32_t kIllegal = 106;
inline constexpr int32_t kNoHardware = 107;
inline constexpr int32_t kOffline = 108;
inline constexpr int32_t kNoExist = 109;
inline constexpr int32_t kExists = 110;
inline constexpr int32_t kFailure = 111;
inline constexpr int32_t kTimeout = 112;
inline constexpr int32_t kBusy = 113;
inline constexpr int32_t kExtended = 114;

// ResultCodeExtended of a statistics method that left some of the names it was given undone.
inline constexpr int32_t kExtendedStatisticsError = 280;

// Device states.
inline constexpr int32_t kStateClosed = 1;
inline constexpr int32_t kStateIdle = 2;
inline constexpr int32_t kStateBusy = 3;
inline constexpr int32_t kStateError = 4;

// Power reporting, notification and states; the states are also the StatusUpdate values that
// report them.
inline constexpr int32_t kPowerReportingNone = 0;
inline constexpr int32_t kPowerReportingStandard = 1;
inline constexpr int32_t kPowerReportingAdvanced = 2;
inline constexpr int32_t kPowerNotifyDisabled = 0;
inline constexpr int32_t kPowerNotifyEnabled = 1;
inline constexpr int32_t kPowerUnknown = 2000;
inline constexpr int32_t kPowerOnline = 2001;
inline constexpr int32_t kPowerOff = 2002;
inline constexpr int32_t kPowerOffline = 2003;
inline constexpr int32_t kPowerOffOffline = 2004;

// Error loci and responses of an ErrorEvent.
inline constexpr int32_t kLocusOutput = 1;
inline constexpr int32_t kLocusInput = 2;
inline constexpr int32_t kLocusInputData = 3;
inline constexpr int32_t kResponseRetry = 11;
inline constexpr int32_t kResponseClear = 12;
inline constexpr int32_t kResponseContinueInput = 13;

// CheckHealth levels.
inline constexpr int32_t kHealthInternal = 1;
inline constexpr int32_t kHealthExternal = 2;
inline constexpr int32_t kHealthInteractive = 3;

// Why a Control Object's Open failed (its OpenResult).
inline constexpr int32_t kOpenAlreadyOpen = 301;
inline constexpr int32_t kOpenNoDeviceKey = 302;
inline constexpr int32_t kOpenNoProgId = 303;
inline constexpr int32_t kOpenCreateFailed = 304;
inline constexpr int32_t kOpenBadInterface = 305;
inline constexpr int32_t kOpenServiceFailed = 306;
inline constexpr int32_t kOpenBadVersion = 307;

// Indexes of the common properties, as GetPropertyNumber and GetPropertyString take them. Each
// device class's own sit in a namespace of their own in its header (pidx::cash, pidx::disp,
// pidx::ptr, ...), since classes use the same names for different indexes.
namespace pidx {
inline constexpr int32_t Claimed = 1;
inline constexpr int32_t DataEventEnabled = 2;
inline constexpr int32_t DeviceEnabled = 3;
inline constexpr int32_t FreezeEvents = 4;
inline constexpr int32_t OutputID = 5;
inline constexpr int32_t ResultCode = 6;
inline constexpr int32_t ResultCodeExtended = 7;
inline constexpr int32_t ServiceObjectVersion = 8;
inline constexpr int32_t State = 9;
inline constexpr int32_t AutoDisable = 10;
inline constexpr int32_t BinaryConversion = 11;
inline constexpr int32_t DataCount = 12;
inline constexpr int32_t PowerNotify = 13;
inline constexpr int32_t PowerState = 14;
inline constexpr int32_t CapPowerReporting = 501;
inline constexpr int32_t CapStatisticsReporting = 502;
inline constexpr int32_t CapUpdateStatistics = 503;
inline constexpr int32_t CapCompareFirmwareVersion = 504;
inline constexpr int32_t CapUpdateFirmware = 505;
inline constexpr int32_t CheckHealthText = 1000001;
inline constexpr int32_t DeviceDescription = 1000002;
inline constexpr int32_t DeviceName = 1000003;
inline constexpr int32_t ServiceObjectDescription = 1000004;
}  // namespace pidx

// The registry key under HKEY_LOCAL_MACHINE that holds one key per logical device of a class.
inline constexpr const char* kServiceOposKey = "SOFTWARE\\OLEforRetail\\ServiceOPOS";

}  // namespace opos

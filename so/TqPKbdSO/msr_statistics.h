// The MSR's statistics as it hands them to CDevStat. The entries of the device (support 2) come
// from the reader of model 32 through the Port Object's statistics requests (commands 10, 13 and
// 11); its two resettable counters are written back to the reader (command 23). The track error
// counters and CommunicationErrorCount are this object's.
#pragma once

#include "framework/gen2/stat/dev_stat.h"

namespace opos::tqpkbdso {

inline constexpr int32_t kMsrResetUpdate = gen2::kStatResettable | gen2::kStatUpdatable;

// Equipment indexes.
inline constexpr int32_t kMsrEqModelName = 3;
// Statistics indexes.
inline constexpr int32_t kMsrStCommunicationErrorCount = 1;
inline constexpr int32_t kMsrStGoodReadCount = 2;
inline constexpr int32_t kMsrStFailedReadCount = 3;
// Manufacturer indexes.
inline constexpr int32_t kMsrMfConfiguration = 0;
inline constexpr int32_t kMsrMfReadTotal = 1;
inline constexpr int32_t kMsrMfReadTotalResettable = 2;
inline constexpr int32_t kMsrMfMissreadResettable = 3;
inline constexpr int32_t kMsrMfIso1Errors = 4;  // then ISO2, ISO3, JIS2

inline constexpr gen2::StatDefinition kMsrEquipment[] = {
    {"UnifiedPOSVersion", gen2::kStatString, gen2::kStatByService, 0, "1.10", ""},
    {"DeviceCategory", gen2::kStatString, gen2::kStatByService, 0, "MSR", ""},
    {"ManufacturerName", gen2::kStatString, gen2::kStatByService, 0, "Talmaro", ""},
    {"ModelName", gen2::kStatString, gen2::kStatByService, kMsrResetUpdate, "", ""},
    {"SerialNumber", gen2::kStatString, gen2::kStatByDevice, 0, "", ""},
    {"ManufactureDate", gen2::kStatString, gen2::kStatByDevice, 0, "", ""},
    {"MechanicalRevision", gen2::kStatString, gen2::kStatByService, kMsrResetUpdate, "", ""},
    {"FirmwareRevision", gen2::kStatString, gen2::kStatByDevice, 0, "", ""},
    {"Interface", gen2::kStatString, gen2::kStatByService, 0, "USB", ""},
    {"InstallationDate", gen2::kStatString, gen2::kStatByService, kMsrResetUpdate, "", ""},
};

inline constexpr gen2::StatDefinition kMsrStatistics[] = {
    {"HoursPoweredCount", gen2::kStatCounter, gen2::kStatByDevice, 0, "0", ""},
    {"CommunicationErrorCount", gen2::kStatCounter, gen2::kStatByService, kMsrResetUpdate, "0", ""},
    {"GoodReadCount", gen2::kStatCounter, gen2::kStatByDevice, 0, "0", ""},
    {"FailedReadCount", gen2::kStatCounter, gen2::kStatByDevice, 0, "0", ""},
    {"UnreadableCardCount", gen2::kStatCounter, gen2::kStatNotSupported, 0, "0", ""},
};

inline constexpr gen2::StatDefinition kMsrManufacturer[] = {
    {"M_Configuration", gen2::kStatString, gen2::kStatByDevice, 0, "", ""},
    {"M_MSRReadTotalNonResettable", gen2::kStatCounter, gen2::kStatByDevice, 0, "0", ""},
    {"M_MSRReadTotalResettable", gen2::kStatCounter, gen2::kStatByDevice, kMsrResetUpdate, "0", ""},
    {"M_MSRMissreadResettable", gen2::kStatCounter, gen2::kStatByDevice, kMsrResetUpdate, "0", ""},
    {"M_ISO1ErrorCount", gen2::kStatCounter, gen2::kStatByService, kMsrResetUpdate, "0", ""},
    {"M_ISO2ErrorCount", gen2::kStatCounter, gen2::kStatByService, kMsrResetUpdate, "0", ""},
    {"M_ISO3ErrorCount", gen2::kStatCounter, gen2::kStatByService, kMsrResetUpdate, "0", ""},
    {"M_JIS2ErrorCount", gen2::kStatCounter, gen2::kStatByService, kMsrResetUpdate, "0", ""},
};

}  // namespace opos::tqpkbdso

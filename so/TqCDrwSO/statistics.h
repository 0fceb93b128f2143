// The statistics the device object hands to CDevStat: the equipment facts and the four
// UnifiedPOS counters of a drawer, none manufacturer-specific. The shared block they make is
// 4 + 89 x 14 + 8 x 4 + 129 x 10 = 2572 bytes, shared by every process that opens the device.
#pragma once

#include "framework/gen2/stat/dev_stat.h"

namespace opos::tqcdrwso {

inline constexpr int32_t kResetUpdate = gen2::kStatResettable | gen2::kStatUpdatable;

inline constexpr gen2::StatDefinition kEquipment[] = {
    {"UnifiedPOSVersion", gen2::kStatString, gen2::kStatByService, 0, "1.9", ""},
    {"DeviceCategory", gen2::kStatString, gen2::kStatByService, 0, "CashDrawer", ""},
    {"ManufacturerName", gen2::kStatString, gen2::kStatByService, 0, "Talmaro", ""},
    {"ModelName", gen2::kStatString, gen2::kStatByService, kResetUpdate, "", ""},
    {"SerialNumber", gen2::kStatString, gen2::kStatByService, kResetUpdate, "", ""},
    {"ManufactureDate", gen2::kStatString, gen2::kStatByService, kResetUpdate, "", ""},
    {"MechanicalRevision", gen2::kStatString, gen2::kStatByService, kResetUpdate, "", ""},
    {"FirmwareRevision", gen2::kStatString, gen2::kStatByService, kResetUpdate, "", ""},
    {"Interface", gen2::kStatString, gen2::kStatByService, 0, "Other", ""},
    {"InstallationDate", gen2::kStatString, gen2::kStatByService, kResetUpdate, "", ""},
};

// Indexes of the UnifiedPOS group.
inline constexpr int32_t kHoursPoweredCount = 0;
inline constexpr int32_t kCommunicationErrorCount = 1;
inline constexpr int32_t kDrawerGoodOpenCount = 2;
inline constexpr int32_t kDrawerFailedOpenCount = 3;

// HoursPoweredCount is not kept: it never moves and can be neither reset nor updated.
inline constexpr gen2::StatDefinition kStatistics[] = {
    {"HoursPoweredCount", gen2::kStatCounter, gen2::kStatNotSupported, 0, "0", ""},
    {"CommunicationErrorCount", gen2::kStatCounter, gen2::kStatByService, kResetUpdate, "0", ""},
    {"DrawerGoodOpenCount", gen2::kStatCounter, gen2::kStatByService, kResetUpdate, "0", ""},
    {"DrawerFailedOpenCount", gen2::kStatCounter, gen2::kStatByService, kResetUpdate, "0", ""},
};

}  // namespace opos::tqcdrwso

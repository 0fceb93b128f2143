// The printer drawer's UnifiedPOS statistics: the equipment group and the four statistics the
// Service Object keeps; no manufacturer-specific ones.
#pragma once

#include <cstdint>

#include "framework/gen2/stat/dev_stat.h"

namespace opos::tquprdwso {

inline constexpr int32_t kFixed = 0;
inline constexpr int32_t kChangeable = gen2::kStatResettable | gen2::kStatUpdatable;

inline constexpr gen2::StatDefinition kEquipment[] = {
    {"UnifiedPOSVersion", gen2::kStatString, gen2::kStatByService, kFixed, "1.9", ""},
    {"DeviceCategory", gen2::kStatString, gen2::kStatByService, kFixed, "CashDrawer", ""},
    {"ManufacturerName", gen2::kStatString, gen2::kStatByService, kFixed, "Talmaro", ""},
    {"ModelName", gen2::kStatString, gen2::kStatByService, kChangeable, "", ""},
    {"SerialNumber", gen2::kStatString, gen2::kStatByService, kChangeable, "", ""},
    {"ManufactureDate", gen2::kStatString, gen2::kStatByService, kChangeable, "", ""},
    {"MechanicalRevision", gen2::kStatString, gen2::kStatByService, kChangeable, "", ""},
    {"FirmwareRevision", gen2::kStatString, gen2::kStatByService, kChangeable, "", ""},
    {"Interface", gen2::kStatString, gen2::kStatByService, kFixed, "USB", ""},
    {"InstallationDate", gen2::kStatString, gen2::kStatByService, kChangeable, "", ""},
};

inline constexpr int32_t kStatDrawerGoodOpenCount = 2;
inline constexpr int32_t kStatDrawerFailedOpenCount = 3;

inline constexpr gen2::StatDefinition kStatistics[] = {
    {"HoursPoweredCount", gen2::kStatCounter, gen2::kStatByService, kChangeable, "0", ""},
    {"CommunicationErrorCount", gen2::kStatCounter, gen2::kStatByService, kChangeable, "0", ""},
    {"DrawerGoodOpenCount", gen2::kStatCounter, gen2::kStatByService, kChangeable, "0", ""},
    {"DrawerFailedOpenCount", gen2::kStatCounter, gen2::kStatByService, kChangeable, "0", ""},
};

inline const gen2::StatDefinition& Definition(int32_t group, int32_t index) {
  return group == gen2::kStatEquipment ? kEquipment[index] : kStatistics[index];
}

}  // namespace opos::tquprdwso

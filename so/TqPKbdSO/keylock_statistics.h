// The Keylock's statistics as it hands them to CDevStat. The entries of the device (support 2)
// come from the keyboard of model 32 through the Port Object's statistics requests (commands 10
// and 12); CommunicationErrorCount is this object's and the Port Object's counter of the slot.
#pragma once

#include "framework/gen2/stat/dev_stat.h"

namespace opos::tqpkbdso {

inline constexpr int32_t kKeylockResetUpdate = gen2::kStatResettable | gen2::kStatUpdatable;

// Equipment indexes.
inline constexpr int32_t kEqSerialNumber = 4;
inline constexpr int32_t kEqManufactureDate = 5;
inline constexpr int32_t kEqFirmwareRevision = 7;
// Statistics indexes.
inline constexpr int32_t kStHoursPoweredCount = 0;
inline constexpr int32_t kStCommunicationErrorCount = 1;
inline constexpr int32_t kStLockPositionChangeCount = 2;
// Manufacturer indexes.
inline constexpr int32_t kMfConfiguration = 0;

inline constexpr gen2::StatDefinition kKeylockEquipment[] = {
    {"UnifiedPOSVersion", gen2::kStatString, gen2::kStatByService, 0, "1.10", ""},
    {"DeviceCategory", gen2::kStatString, gen2::kStatByService, 0, "Keylock", ""},
    {"ManufacturerName", gen2::kStatString, gen2::kStatByService, 0, "Talmaro", ""},
    {"ModelName", gen2::kStatString, gen2::kStatByService, kKeylockResetUpdate, "", ""},
    {"SerialNumber", gen2::kStatString, gen2::kStatByDevice, 0, "", ""},
    {"ManufactureDate", gen2::kStatString, gen2::kStatByDevice, 0, "", ""},
    {"MechanicalRevision", gen2::kStatString, gen2::kStatByService, kKeylockResetUpdate, "", ""},
    {"FirmwareRevision", gen2::kStatString, gen2::kStatByDevice, 0, "", ""},
    {"Interface", gen2::kStatString, gen2::kStatByService, 0, "USB", ""},
    {"InstallationDate", gen2::kStatString, gen2::kStatByService, kKeylockResetUpdate, "", ""},
};

inline constexpr gen2::StatDefinition kKeylockStatistics[] = {
    {"HoursPoweredCount", gen2::kStatCounter, gen2::kStatByDevice, 0, "0", ""},
    {"CommunicationErrorCount", gen2::kStatCounter, gen2::kStatByService, kKeylockResetUpdate, "0", ""},
    {"LockPositionChangeCount", gen2::kStatCounter, gen2::kStatByDevice, 0, "0", ""},
};

inline constexpr gen2::StatDefinition kKeylockManufacturer[] = {
    {"M_Configuration", gen2::kStatString, gen2::kStatByDevice, 0, "", ""},
};

}  // namespace opos::tqpkbdso

// The PnP LineDisplay's statistics: the equipment facts, three UnifiedPOS counters and three of
// the maker's own, in the order CDevStat keeps them. Support 1: kept here; 2: kept by the display.
#pragma once

#include "framework/gen2/stat/dev_stat.h"

namespace opos::tqevfdso {

inline constexpr int32_t kStatHoursPowered = 0;         // UnifiedPOS
inline constexpr int32_t kStatCommunicationErrors = 1;  // UnifiedPOS
inline constexpr int32_t kStatOnlineTransitions = 2;    // UnifiedPOS
inline constexpr int32_t kStatTotalDisplayTime = 0;     // manufacturer

inline constexpr gen2::StatDefinition kEquipment[] = {
    {"UnifiedPOSVersion", gen2::kStatString, 1, 0, "1.9", ""},
    {"DeviceCategory", gen2::kStatString, 1, 0, "LineDisplay", ""},
    {"ManufacturerName", gen2::kStatString, 1, 0, "Talmaro", ""},
    {"ModelName", gen2::kStatString, 1, 3, "", ""},
    {"SerialNumber", gen2::kStatString, 2, 0, "", ""},
    {"ManufactureDate", gen2::kStatString, 2, 0, "", ""},
    {"MechanicalRevision", gen2::kStatString, 1, 3, "", ""},
    {"FirmwareRevision", gen2::kStatString, 2, 0, "", ""},
    {"Interface", gen2::kStatString, 1, 0, "USB", ""},
    {"InstallationDate", gen2::kStatString, 1, 3, "", ""},
};
inline constexpr gen2::StatDefinition kStatistics[] = {
    {"HoursPoweredCount", gen2::kStatCounter, 2, 1, "0", ""},
    {"CommunicationErrorCount", gen2::kStatCounter, 1, 3, "0", ""},
    {"OnlineTransitionCount", gen2::kStatCounter, 1, 3, "0", ""},
};
inline constexpr gen2::StatDefinition kManufacturer[] = {
    {"M_TotalDisplayTime", gen2::kStatCounter, 1, 3, "0", ""},
    {"M_Configuration", gen2::kStatString, 2, 0, "", ""},
    {"M_USBProductID", gen2::kStatString, 2, 0, "", ""},
};

}  // namespace opos::tqevfdso

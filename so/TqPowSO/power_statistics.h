// The board's records as statistics: the 23 fields of the five records, the seven items the
// board lets the host write, and the definitions that both device objects hand to CDevStat
// (class "POSPower", device "TqPOSPower": one block and one Stat key for every POSPower and
// power-supply device of the library), with the three event-log counters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/gen2/stat/dev_stat.h"

namespace opos::tqpowso {

inline constexpr const char* kStatClass = "POSPower";
inline constexpr const char* kStatDevice = "TqPOSPower";

inline constexpr int32_t kResetUpdate = gen2::kStatResettable | gen2::kStatUpdatable;

inline constexpr gen2::StatDefinition kEquipment[] = {
    {"UnifiedPOSVersion", gen2::kStatString, gen2::kStatByService, 0, "1.9", ""},
    {"DeviceCategory", gen2::kStatString, gen2::kStatByService, 0, "POSPower", ""},
    {"ManufacturerName", gen2::kStatString, gen2::kStatByService, 0, "Talmaro", ""},
    {"ModelName", gen2::kStatString, gen2::kStatByService, kResetUpdate, "", ""},
    {"SerialNumber", gen2::kStatString, gen2::kStatByDevice, 0, "", ""},
    {"ManufactureDate", gen2::kStatString, gen2::kStatByDevice, 0, "", ""},
    {"MechanicalRevision", gen2::kStatString, gen2::kStatByService, kResetUpdate, "", ""},
    {"FirmwareRevision", gen2::kStatString, gen2::kStatByService, kResetUpdate, "", ""},
    {"Interface", gen2::kStatString, gen2::kStatByService, 0, "Other", ""},
    {"InstallationDate", gen2::kStatString, gen2::kStatByService, kResetUpdate, "", ""},
};

inline constexpr int32_t kHoursPoweredCount = 0;
inline constexpr int32_t kCommunicationErrorCount = 1;

inline constexpr gen2::StatDefinition kStatistics[] = {
    {"HoursPoweredCount", gen2::kStatCounter, gen2::kStatByDevice, 0, "0", ""},
    {"CommunicationErrorCount", gen2::kStatCounter, gen2::kStatByService, kResetUpdate, "0", ""},
};

inline constexpr gen2::StatDefinition kManufacturer[] = {
    {"M_TypeConfigurationPSU", gen2::kStatString, gen2::kStatByDevice, 0, "", ""},
    {"M_TimeOnHourResetPSU", gen2::kStatCounter, gen2::kStatByDevice, kResetUpdate, "0", ""},
    {"M_SerialNumberMB", gen2::kStatString, gen2::kStatByDevice, 0, "", ""},
    {"M_DateManufactureMB", gen2::kStatString, gen2::kStatByDevice, 0, "", ""},
    {"M_TypeConfigurationMB", gen2::kStatString, gen2::kStatByDevice, 0, "", ""},
    {"M_TimeOnHourNonResetMB", gen2::kStatCounter, gen2::kStatByDevice, 0, "0", ""},
    {"M_TimeOnHourResetMB", gen2::kStatCounter, gen2::kStatByDevice, kResetUpdate, "0", ""},
    {"M_SerialNumberLCDL", gen2::kStatString, gen2::kStatByDevice, 0, "", ""},
    {"M_DateManufactureLCDL", gen2::kStatString, gen2::kStatByDevice, 0, "", ""},
    {"M_TypeConfigurationLCDL", gen2::kStatString, gen2::kStatByDevice, 0, "", ""},
    {"M_TimeOnHourNonResetLCDL", gen2::kStatCounter, gen2::kStatByDevice, 0, "0", ""},
    {"M_TimeOnHourResetLCDL", gen2::kStatCounter, gen2::kStatByDevice, kResetUpdate, "0", ""},
    {"M_SerialNumberLCDR", gen2::kStatString, gen2::kStatByDevice, 0, "", ""},
    {"M_DateManufactureLCDR", gen2::kStatString, gen2::kStatByDevice, 0, "", ""},
    {"M_TypeConfigurationLCDR", gen2::kStatString, gen2::kStatByDevice, 0, "", ""},
    {"M_TimeOnHourNonResetLCDR", gen2::kStatCounter, gen2::kStatByDevice, 0, "0", ""},
    {"M_TimeOnHourResetLCDR", gen2::kStatCounter, gen2::kStatByDevice, kResetUpdate, "0", ""},
    {"M_TotalBatteryDriveTime", gen2::kStatCounter, gen2::kStatByDevice, kResetUpdate, "0", ""},
    {"M_ACPowerFailCount", gen2::kStatCounter, gen2::kStatByDevice, kResetUpdate, "0", ""},
    {"M_MainBatteryAlarmCount", gen2::kStatCounter, gen2::kStatByDevice, kResetUpdate, "0", ""},
};

// The event-log counters, blank-padded to 28 characters, in counter order.
inline constexpr std::string_view kCounterNames[3] = {
    "TotalBatteryDriveTime       ",
    "ACPowerFailCount            ",
    "MainBatteryAlarmCount       ",
};
static_assert(kCounterNames[0].size() == 28 && kCounterNames[1].size() == 28 && kCounterNames[2].size() == 28);

// One field of the board's records and the statistic it feeds.
struct BoardField {
  int Record;     // 1 to 5
  int Width;      // characters
  bool Number;    // a decimal number, else a text
  bool Date;      // a date text of the form YYYYM
  int32_t Group;  // CDevStat group and index
  int32_t Index;
};
inline constexpr int kBoardFields = 23;
extern const std::array<BoardField, kBoardFields> kBoardFieldTable;

// The writable items 1 to 7: the digits each takes and the manufacturer statistic it is.
inline constexpr int kBoardItems = 7;
int ItemDigits(int item);                           // 6 for 1 to 4, 10 for 5 to 7, 0 for any other
int32_t ItemStatistic(int item);                    // the manufacturer index, -1 for no item
int ItemOfStatistic(int32_t group, int32_t index);  // the item of a manufacturer statistic, 0 for none

// A board date "YYYYM" (month '1' to '9', 'X', 'Y', 'Z') as "yyyy-mm-01"; a year or month that
// reads as 0 becomes 2000 or 1. Any other text is left as it is.
std::string BoardDate(std::string_view text);

}  // namespace opos::tqpowso

#include "so/TqPowSO/power_statistics.h"

#include <cstdio>
#include <string>

namespace opos::tqpowso {

namespace {
constexpr int32_t kEq = gen2::kStatEquipment;
constexpr int32_t kUp = gen2::kStatUnifiedPos;
constexpr int32_t kMf = gen2::kStatManufacturer;
}  // namespace

const std::array<BoardField, kBoardFields> kBoardFieldTable = {{
    {1, 6, false, false, kEq, 4},    // SerialNumber
    {1, 5, false, true, kEq, 5},     // ManufactureDate
    {1, 12, false, false, kMf, 0},   // M_TypeConfigurationPSU
    {1, 6, true, false, kUp, 0},     // HoursPoweredCount
    {1, 6, true, false, kMf, 1},     // M_TimeOnHourResetPSU
    {2, 6, false, false, kMf, 2},    // M_SerialNumberMB
    {2, 5, false, true, kMf, 3},     // M_DateManufactureMB
    {2, 12, false, false, kMf, 4},   // M_TypeConfigurationMB
    {2, 6, true, false, kMf, 5},     // M_TimeOnHourNonResetMB
    {2, 6, true, false, kMf, 6},     // M_TimeOnHourResetMB
    {3, 6, false, false, kMf, 7},    // M_SerialNumberLCDL
    {3, 5, false, true, kMf, 8},     // M_DateManufactureLCDL
    {3, 12, false, false, kMf, 9},   // M_TypeConfigurationLCDL
    {3, 6, true, false, kMf, 10},    // M_TimeOnHourNonResetLCDL
    {3, 6, true, false, kMf, 11},    // M_TimeOnHourResetLCDL
    {4, 6, false, false, kMf, 12},   // M_SerialNumberLCDR
    {4, 5, false, true, kMf, 13},    // M_DateManufactureLCDR
    {4, 12, false, false, kMf, 14},  // M_TypeConfigurationLCDR
    {4, 6, true, false, kMf, 15},    // M_TimeOnHourNonResetLCDR
    {4, 6, true, false, kMf, 16},    // M_TimeOnHourResetLCDR
    {5, 10, true, false, kMf, 17},   // M_TotalBatteryDriveTime
    {5, 10, true, false, kMf, 18},   // M_ACPowerFailCount
    {5, 10, true, false, kMf, 19},   // M_MainBatteryAlarmCount
}};

int ItemDigits(int item) {
  if (item >= 1 && item <= 4) return 6;
  if (item >= 5 && item <= 7) return 10;
  return 0;
}

int32_t ItemStatistic(int item) {
  static constexpr int32_t kIndex[kBoardItems] = {1, 6, 11, 16, 17, 18, 19};
  return item >= 1 && item <= kBoardItems ? kIndex[item - 1] : -1;
}

int ItemOfStatistic(int32_t group, int32_t index) {
  if (group != gen2::kStatManufacturer) return 0;
  for (int item = 1; item <= kBoardItems; ++item)
    if (ItemStatistic(item) == index) return item;
  return 0;
}

std::string BoardDate(std::string_view text) {
  if (text.size() != 5) return std::string(text);
  for (std::size_t i = 0; i < 4; ++i)
    if (text[i] < '0' || text[i] > '9') return std::string(text);
  int month = 0;
  const char m = text[4];
  if (m >= '0' && m <= '9')
    month = m - '0';
  else if (m == 'X')
    month = 10;
  else if (m == 'Y')
    month = 11;
  else if (m == 'Z')
    month = 12;
  else
    return std::string(text);
  int year = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
  if (year == 0) year = 2000;
  if (month == 0) month = 1;
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02d-01", year, month);
  return out;
}

}  // namespace opos::tqpowso

// The TqUPrt1SO library's event-log source and message table (the printer Port Object reports
// under the same source), and its UnifiedPOS statistics tables.
#pragma once

#include <cstdint>
#include <span>

#include "framework/gen2/stat/dev_stat.h"
#include "platform/eventlog/eventlog.h"

namespace opos::tquprt1so {

inline constexpr const char* kEventSource = "TqUPrt1SO";

inline constexpr uint32_t MSG_COVER_STATUS = 0x4000000B;
inline constexpr uint32_t MSG_REC_EMPTY_STATUS = 0x40000018;
inline constexpr uint32_t MSG_REC_NEAR_END_STATUS = 0x40000019;
inline constexpr uint32_t MSG_ILLEGAL = 0x4000006A;
inline constexpr uint32_t MSG_COVER_OPEN = 0x400000C9;
inline constexpr uint32_t MSG_REC_EMPTY = 0x400000CB;
inline constexpr uint32_t MSG_BITMAP_TOO_BIG = 0x400000CE;
inline constexpr uint32_t MSG_BITMAP_FORMAT = 0x400000CF;
inline constexpr uint32_t MSG_NO_OBJECT = 0x8000006D;
inline constexpr uint32_t MSG_AUTO_RECOVERY = 0x80000132;
inline constexpr uint32_t MSG_POWER_OFF = 0xC000006B;
inline constexpr uint32_t MSG_OFFLINE = 0xC000006C;
inline constexpr uint32_t MSG_EXECUTION_FAILED = 0xC000006F;
inline constexpr uint32_t MSG_STATUS_TIMEOUT = 0xC0000070;
inline constexpr uint32_t MSG_WRITE_ERROR = 0xC0000133;
inline constexpr uint32_t MSG_FATAL_ERROR = 0xC000013C;
inline constexpr uint32_t MSG_CUTTER_ERROR = 0xC000013D;

std::span<const platform::eventlog::Message> MessageTable();

// The statistics tables: 10 equipment entries, 23 UnifiedPOS statistics, 7 manufacturer entries.
std::span<const gen2::StatDefinition> EquipmentStatistics();
std::span<const gen2::StatDefinition> UnifiedPosStatistics();
std::span<const gen2::StatDefinition> ManufacturerStatistics();

// UnifiedPOS statistics this library counts itself.
inline constexpr int32_t kStatCommunicationErrorCount = 1;
inline constexpr int32_t kStatMaximumTempReachedCount = 7;
inline constexpr int32_t kStatPrinterFaultCount = 11;
inline constexpr int32_t kStatReceiptCoverOpenCount = 15;

}  // namespace opos::tquprt1so

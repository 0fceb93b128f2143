// The deliverable's event-log messages (source "TqScanSO"), English and Japanese.
#pragma once

#include <cstdint>
#include <span>

#include "platform/eventlog/eventlog.h"

namespace opos::tqscanso {

inline constexpr uint32_t MSG_NOT_CONNECTED = 0xC000006B;
inline constexpr uint32_t MSG_MOTOR_ALARM = 0xC0000140;
inline constexpr uint32_t MSG_LASER_ALARM = 0xC0000141;
inline constexpr uint32_t MSG_ROM_ERROR = 0xC0000142;
inline constexpr uint32_t MSG_RAM_ERROR = 0xC0000143;
inline constexpr uint32_t MSG_ASIC_ERROR = 0xC0000144;
inline constexpr uint32_t MSG_DUAL_SETTING_ERROR = 0x40000145;
inline constexpr uint32_t MSG_DUAL_TIMEOUT = 0x40000146;

inline constexpr const char* kEventSource = "TqScanSO";

std::span<const platform::eventlog::Message> MessageTable();

}  // namespace opos::tqscanso

// The module's event-log messages, English and Japanese.
#pragma once

#include <cstdint>
#include <span>

#include "platform/eventlog/eventlog.h"

namespace opos::tquprdwso {

inline constexpr uint32_t MSG_INVALID_PARAMETER = 0x4000006A;
inline constexpr uint32_t MSG_ASSUMED_CONNECTED = 0x400003EA;
inline constexpr uint32_t MSG_DEVICE_ARRIVED = 0x400003EB;
inline constexpr uint32_t MSG_DEVICE_REMOVED = 0x400003EC;
inline constexpr uint32_t MSG_POWER_OFF = 0xC000006B;
inline constexpr uint32_t MSG_OFFLINE = 0xC000006C;
inline constexpr uint32_t MSG_EXECUTION_FAILED = 0xC000006F;
inline constexpr uint32_t MSG_STATUS_TIMEOUT = 0xC0000070;
inline constexpr uint32_t MSG_COMMUNICATION_ERROR = 0xC000012C;
inline constexpr uint32_t MSG_WRITE_ERROR = 0xC0000133;
inline constexpr uint32_t MSG_EXECUTION_EVENT = 0xC00003E9;

std::span<const platform::eventlog::Message> MessageTable();

}  // namespace opos::tquprdwso

// The deliverable's event-log messages (source "TqKCBSO"), English and Japanese: the board link,
// the board sequences, the cash drawers, the power-supply unit and the power events.
#pragma once

#include <cstdint>
#include <span>

#include "platform/com/automation.h"
#include "platform/eventlog/eventlog.h"

namespace opos::tqkcbso {

inline constexpr uint32_t MSG_KCB_ERROR = 0xC000006A;       // "%3 error occurred on %2 connected to %1."
inline constexpr uint32_t MSG_KCB_NO_MESSAGE = 0xC000006B;  // "No message from the control device ..."
inline constexpr uint32_t MSG_KCB_FAILED = 0xC000006F;      // "%3 failed on %2 connected to %1."
inline constexpr uint32_t MSG_KCB_TIMEOUT = 0xC0000070;     // "Timeout occurred in waiting %3 ..."
inline constexpr uint32_t MSG_KCB_FAN_ALARM = 0xC00001F4;
inline constexpr uint32_t MSG_KCB_DUMP_SWITCH = 0x400001F5;
inline constexpr uint32_t MSG_KCB_POWER_FAIL = 0x800001F6;
inline constexpr uint32_t MSG_KCB_LOW_BATTERY = 0xC00001F7;
inline constexpr uint32_t MSG_KCB_LOW_CMOS_BATTERY = 0xC00001F8;
inline constexpr uint32_t MSG_KCB_CHARGE_LOW = 0xC00001F9;
inline constexpr uint32_t MSG_KCB_SHUTDOWN = 0x800001FA;
inline constexpr uint32_t MSG_KCB_SOFT_DUMP = 0x400001FB;
inline constexpr uint32_t MSG_KCB_BOARD_ERROR = 0xC00001FC;
inline constexpr uint32_t MSG_KCB_CPU_FAN_ALARM = 0xC00001FD;
inline constexpr uint32_t MSG_KCB_POWER_FAN_ALARM = 0xC00001FE;
inline constexpr uint32_t MSG_KCB_CHASSIS_FAN_ALARM = 0xC00001FF;

inline constexpr const char* kEventSource = "TqKCBSO";

std::span<const platform::eventlog::Message> MessageTable();

// The event type that an identifier's severity bits name.
inline uint16_t EventTypeOf(uint32_t id) {
  using platform::eventlog::EventType;
  switch (id >> 30) {
    case 3:
      return static_cast<uint16_t>(EventType::error);
    case 2:
      return static_cast<uint16_t>(EventType::warning);
    default:
      return static_cast<uint16_t>(EventType::information);
  }
}

}  // namespace opos::tqkcbso

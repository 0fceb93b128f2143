// The module's event-log source and its messages, English and Japanese: the drawer unit's port,
// the opening of a device object and the drawer operations.
#pragma once

#include <cstdint>
#include <span>

#include "platform/eventlog/eventlog.h"

namespace opos::tqcdrwso {

// DllRegisterServer registers the source by the module's name; the device objects open it by
// the upper-case name (sources compare without regard to case).
inline constexpr const char* kEventSourceRegistered = "TqCDrwSO";
inline constexpr const char* kEventSource = "TqCDRWSO";

inline constexpr uint32_t MSG_CD_NO_MESSAGE = 0xC000006B;  // "No message from the control device of %2 ..."
inline constexpr uint32_t MSG_CD_FAILED = 0xC000006F;      // "%3 failed on %2 connected to %1."
inline constexpr uint32_t MSG_CD_TIMEOUT = 0xC0000070;     // "Timeout occurred in waiting %3 on %2 ..."

std::span<const platform::eventlog::Message> MessageTable();

}  // namespace opos::tqcdrwso

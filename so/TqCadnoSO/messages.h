// The deliverable's event-log messages (source "TqCadnoSO"), English and Japanese.
#pragma once

#include <cstdint>
#include <span>

#include "platform/eventlog/eventlog.h"

namespace opos::tqcadnoso {

inline constexpr uint32_t MSG_NOT_CONNECTED = 0xC000006B;
// %3 what was asked ("request to Scale").
inline constexpr uint32_t MSG_EXECUTION_FAILURE = 0xC000006F;
inline constexpr uint32_t MSG_STATUS_TIMEOUT = 0xC0000070;
inline constexpr uint32_t MSG_OVERWEIGHT = 0xC00000C9;

std::span<const platform::eventlog::Message> MessageTable();

}  // namespace opos::tqcadnoso

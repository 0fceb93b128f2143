// The deliverable's event-log messages (source "TqVFDSO"), English and Japanese.
#pragma once

#include <cstdint>
#include <span>

#include "platform/eventlog/eventlog.h"

namespace opos::tqvfdso {

// The display does not hold CTS when its port is opened.
inline constexpr uint32_t MSG_NOT_CONNECTED = 0xC000006B;

inline constexpr const char* kEventSource = "TqVFDSO";

std::span<const platform::eventlog::Message> MessageTable();

}  // namespace opos::tqvfdso

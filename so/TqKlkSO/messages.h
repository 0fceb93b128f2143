// The deliverable's event-log messages (source "TqKlkSO"), English and Japanese.
#pragma once

#include <cstdint>
#include <span>

#include "platform/eventlog/eventlog.h"

namespace opos::tqklkso {

// The keyboard did not answer the firmware request.
inline constexpr uint32_t MSG_NO_ANSWER = 0xC000006B;

inline constexpr const char* kEventSource = "TqKlkSO";

std::span<const platform::eventlog::Message> MessageTable();

}  // namespace opos::tqklkso

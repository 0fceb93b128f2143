// The deliverable's event-log messages (source "TqRKbdSO"), English and Japanese.
#pragma once

#include <cstdint>
#include <span>

#include "platform/eventlog/eventlog.h"

namespace opos::tqrkbdso {

inline constexpr uint32_t MSG_NOT_CONNECTED = 0xC000006B;
inline constexpr uint32_t MSG_COM_EXCEPTION = 0xC00003E9;

std::span<const platform::eventlog::Message> MessageTable();

}  // namespace opos::tqrkbdso

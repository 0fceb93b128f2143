// The deliverable's event-log source "TqEVFDSO" and its six messages, English and Japanese: the
// PnP port's (opening, arrival, removal, restart, separation) and the display's (not connected).
#pragma once

#include <cstdint>
#include <span>

#include "platform/eventlog/eventlog.h"

namespace opos::tqevfdso {

inline constexpr const char* kEventSource = "TqEVFDSO";

// The display's DSR is off, at claim or while claimed.
inline constexpr uint32_t MSG_NOT_CONNECTED = 0xC000006B;

std::span<const platform::eventlog::Message> MessageTable();

}  // namespace opos::tqevfdso

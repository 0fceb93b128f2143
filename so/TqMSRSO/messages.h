// The deliverable's event-log messages (source "TqMSRSO"), English and Japanese.
#pragma once

#include <cstdint>
#include <span>

#include "platform/eventlog/eventlog.h"

namespace opos::tqmsrso {

// A TracksToRead that the reader cannot read alone.
inline constexpr uint32_t MSG_INVALID_TRACKS = 0x4000006A;
// The keyboard did not answer the firmware request.
inline constexpr uint32_t MSG_NOT_CONNECTED = 0xC000006B;
// A method failed (in the table; never reported).
inline constexpr uint32_t MSG_EXECUTION_FAILED = 0xC000006F;
// A card read in error: its data is the per-track codes, or 0x6F000000 when no track asked for
// was read.
inline constexpr uint32_t MSG_READ_ERROR = 0xC0000072;

inline constexpr const char* kEventSource = "TqMSRSO";

std::span<const platform::eventlog::Message> MessageTable();

}  // namespace opos::tqmsrso

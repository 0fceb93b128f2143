// The deliverable's event-log messages (source "TqRKbdSO"), English and Japanese.
#pragma once

#include <cstdint>
#include <span>

#include "platform/eventlog/eventlog.h"

namespace opos::tqrkbdso {

inline constexpr uint32_t MSG_NOT_CONNECTED = 0xC000006B;
inline constexpr uint32_t MSG_COM_EXCEPTION = 0xC00003E9;
// The MSR: a card read in error (its data: the per-track codes, or 0x6F000000 when the read
// carried no track that was asked for), and a TracksToRead the reader cannot read alone.
inline constexpr uint32_t MSG_READ_ERROR = 0xC0000072;
inline constexpr uint32_t MSG_INVALID_TRACKS = 0x4000006A;
// The LineDisplay: a setting (%3) beyond what the display packets can address, held to %4.
inline constexpr uint32_t MSG_SETTING_LIMITED = 0x8000006C;

std::span<const platform::eventlog::Message> MessageTable();

}  // namespace opos::tqrkbdso

// The deliverable's event-log source and its messages, English and Japanese. The keyboard Port
// Object reports under the same source (it opens it as "TqPKBDSO": sources compare without
// regard to case), so the table holds its messages too.
#pragma once

#include <cstdint>
#include <span>

#include "platform/eventlog/eventlog.h"

namespace opos::tqpkbdso {

inline constexpr const char* kEventSource = "TqPKbdSO";

inline constexpr uint32_t MSG_INVALID_TRACKS = 0x4000006A;    // the MSR's refused TracksToRead
inline constexpr uint32_t MSG_PO_OPEN_ASSUMED = 0x400003EA;   // Port Object
inline constexpr uint32_t MSG_PO_INSERTED = 0x400003EB;       // Port Object
inline constexpr uint32_t MSG_PO_REMOVED = 0x400003EC;        // Port Object
inline constexpr uint32_t MSG_PO_RESTART = 0x800003ED;        // Port Object
inline constexpr uint32_t MSG_PO_SEPARATED = 0x800003EE;      // Port Object
inline constexpr uint32_t MSG_NOT_CONNECTED = 0xC000006B;     // OpenService: the keyboard is unreachable
inline constexpr uint32_t MSG_EXECUTION_FAILED = 0xC000006F;  // Port Object
inline constexpr uint32_t MSG_READ_ERROR = 0xC0000072;        // the MSR's read error
inline constexpr uint32_t MSG_COM_EXCEPTION = 0xC00003E9;     // an exception in a Port Object call

std::span<const platform::eventlog::Message> MessageTable();

}  // namespace opos::tqpkbdso

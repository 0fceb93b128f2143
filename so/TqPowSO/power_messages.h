// The library's event-log source and its messages, English and Japanese: the board link, the
// board's alarms and the opening of the device objects. The texts of %3 (the step that failed or
// was waited for) come in both languages too; a device object picks the column of its language.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/eventlog/eventlog.h"

namespace opos::tqpowso {

// DllRegisterServer registers the source under the module's name; the device objects report
// under the upper-case name (sources compare without regard to case).
inline constexpr const char* kEventSourceRegistered = "TqPowSO";
inline constexpr const char* kEventSource = "TqPOWSO";

inline constexpr uint32_t MSG_POW_DUMP_SWITCH = 0x400001F5;  // "DUMP Switch pushed on %2 connected to %1."
inline constexpr uint32_t MSG_POW_SOFT_DUMP = 0x400001FB;    // "Application issued Soft-Dump to %2 ..."
inline constexpr uint32_t MSG_POW_POWER_FAIL = 0x800001F6;   // "Power Fail occurred on %2 connected to %1."
inline constexpr uint32_t MSG_POW_SHUTDOWN = 0x800001FA;     // "ShutDown occurred on %2 connected  to %1."
inline constexpr uint32_t MSG_POW_ERROR = 0xC000006A;        // "%3 error occurred on %2 connected to %1."
inline constexpr uint32_t MSG_POW_NO_MESSAGE = 0xC000006B;   // "No message from the control device of %2 ..."
inline constexpr uint32_t MSG_POW_FAILED = 0xC000006F;       // "%3 failed on %2 connected to %1."
inline constexpr uint32_t MSG_POW_TIMEOUT = 0xC0000070;      // "Timeout occurred in waiting %3 on %2 ..."
inline constexpr uint32_t MSG_POW_LOW_BATTERY = 0xC00001F7;  // "Low Battery Alarm occurred on %2 ..."
inline constexpr uint32_t MSG_POW_CHARGE_LOW = 0xC00001F9;   // "Charge Low Alarm occurred on %2 ..."

std::span<const platform::eventlog::Message> MessageTable();

// A %3 text in the column of `language` (0 Japanese, 1 English); the Japanese text is given in
// UTF-8 and comes out in code page 932, as the Japanese message table expects its inserts.
std::string Step(int language, const char* english, const char* japanese_utf8);

// 0 when the ANSI code page is 932 (the Japanese texts), else 1.
int LanguageIndex();

}  // namespace opos::tqpowso

// The cash drawer's event-log messages (source "BRNIT8XCD").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/eventlog/eventlog.h"

namespace brnit8xcd {

inline constexpr const char* kEventSource = "BRNIT8XCD";

// The port-I/O kit could not be loaded or bound: %1 the library, %2 the folder, %3 why.
inline constexpr uint32_t MSG_KIT_NOT_LOADED = 0xC0000101;
// The kit's OpenTVicPort failed.
inline constexpr uint32_t MSG_KIT_OPEN_FAILED = 0xC0000102;
// The device's initGPIO list is not valid: %1 the device, %2 the list, %3 why.
inline constexpr uint32_t MSG_INIT_GPIO_INVALID = 0xC0000103;

std::span<const platform::eventlog::Message> MessageTable();

// One entry of the source, an error.
void Report(uint32_t id, std::vector<std::string> strings);

}  // namespace brnit8xcd

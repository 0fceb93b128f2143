// The POS keyboard's event-log messages (source "DKLOPOSKB").
#pragma once

#include <cstdint>
#include <span>

#include "platform/eventlog/eventlog.h"

namespace dkloposkb {

inline constexpr const char* kEventSource = "DKLOPOSKB";

// The key queue is full of keys the application has not taken: %1 the device, %2 the capacity.
inline constexpr uint32_t MSG_KEY_QUEUE_FULL = 0xC0000201;

std::span<const platform::eventlog::Message> MessageTable();

}  // namespace dkloposkb

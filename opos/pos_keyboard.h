// The POSKeyboard's own numbers.
#pragma once

#include <cstdint>

namespace opos {

namespace pidx {
inline constexpr int32_t POSKeyData = 12001;
inline constexpr int32_t EventTypes = 12002;
inline constexpr int32_t POSKeyEventType = 12003;
inline constexpr int32_t CapKeyUp = 12501;
}  // namespace pidx

// EventTypes: which key events the application wants.
inline constexpr int32_t kKbdEventDown = 1;
inline constexpr int32_t kKbdEventDownUp = 2;
// POSKeyEventType of a data event.
inline constexpr int32_t kKbdKeyDown = 1;
inline constexpr int32_t kKbdKeyUp = 2;

}  // namespace opos

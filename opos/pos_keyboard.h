// The POSKeyboard's own numbers.
#pragma once

#include <cstdint>

namespace opos {

namespace pidx::kbd {
inline constexpr int32_t POSKeyData = 12001;
inline constexpr int32_t EventTypes = 12002;
inline constexpr int32_t POSKeyEventType = 12003;
inline constexpr int32_t CapKeyUp = 12501;
}  // namespace pidx::kbd

// EventTypes: which key events the application wants.
inline constexpr int32_t kKbdEventDown = 1;
inline constexpr int32_t kKbdEventDownUp = 2;
// POSKeyEventType of a data event.
inline constexpr int32_t kKbdKeyDown = 1;
inline constexpr int32_t kKbdKeyUp = 2;

// DirectIO commands of the keyboard-wedge POSKeyboard (TQKBDSO): its key layouts and the settings
// it sends the keyboard.
namespace kbdwedge {
inline constexpr int32_t kDirectIOResetLayouts = 0;   // user layouts gone, layout 0 current
inline constexpr int32_t kDirectIOSelectLayout = 1;   // data: the slot
inline constexpr int32_t kDirectIOLoadLayouts = 2;    // data: the first slot (16 on); string: the file
inline constexpr int32_t kDirectIOCurrentLayout = 3;  // out: the slot and the layout's name
inline constexpr int32_t kDirectIOKeyClick = 4;       // data: 0 off, else on
inline constexpr int32_t kDirectIOClickTone = 5;      // data: 600, 1200 or 2400 Hz
inline constexpr int32_t kDirectIOTypematic = 6;      // data: 0 off, else on
inline constexpr int32_t kDirectIOTypematicRate = 7;  // data: rate << 16 | delay (250 ms units)
inline constexpr int32_t kDirectIOKeyboardMode = 8;   // data: 0 off, else on
inline constexpr int32_t kFirstUserLayout = 16;
}  // namespace kbdwedge

}  // namespace opos

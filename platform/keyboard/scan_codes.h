// The PS/2 keyboard's set-1 scan codes, as the keyboard controller hands them on, and the
// virtual keys the system gives them (the US layout).
//
// A key event is its make code (bit 7 clear) or break code (bit 7 set), led by E0 for the keys
// the enhanced keyboard added, or by E1 1D for Pause. Unassigned codes give virtual key 0xFF.
// The system reports NumLock (45 without a prefix) as an extended key and Pause (E1 1D 45) as a
// plain one; the keypad keys give the digit keys 0x60..0x69 while NumLock is on and the cursor
// keys while it is off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::keyboard {

// Virtual keys that callers name.
inline constexpr uint8_t VK_SHIFT = 0x10;
inline constexpr uint8_t VK_CONTROL = 0x11;
inline constexpr uint8_t VK_MENU = 0x12;  // Alt
inline constexpr uint8_t VK_NUMPAD0 = 0x60;
inline constexpr uint8_t VK_NUMPAD9 = 0x69;
inline constexpr uint8_t VK_NUMLOCK = 0x90;
inline constexpr uint8_t VK_LSHIFT = 0xA0;
inline constexpr uint8_t VK_RSHIFT = 0xA1;
inline constexpr uint8_t VK_LCONTROL = 0xA2;
inline constexpr uint8_t VK_RCONTROL = 0xA3;
inline constexpr uint8_t VK_LMENU = 0xA4;
inline constexpr uint8_t VK_RMENU = 0xA5;
inline constexpr uint8_t VK_NONE = 0xFF;  // a code with no key of its own

// Scan codes that callers name.
inline constexpr uint8_t kScanAlt = 0x38;
inline constexpr uint8_t kScanNumLock = 0x45;

// One key event as the keyboard sent it.
struct Stroke {
  uint8_t scan = 0;    // make code, 0x01..0x7F
  uint8_t prefix = 0;  // 0, 0xE0, or 0xE1 (Pause)
  bool release = false;
  bool operator==(const Stroke&) const = default;
};

// The bytes that carry `stroke` (E1 1D 45 / E1 9D C5 for Pause).
std::string set1_bytes(const Stroke& stroke);

// Cuts the keyboard's byte stream into key events, whatever reads it arrives in. A byte that
// cannot continue a prefix starts over.
class Set1Decoder {
 public:
  std::optional<Stroke> feed(uint8_t byte);
  void reset() { state_ = State::Idle; }

 private:
  enum class State { Idle, E0, E1First, E1Second };
  State state_ = State::Idle;
  bool e1_release_ = false;
};

// The extended-key flag the system reports for the stroke.
bool reported_extended(const Stroke& stroke);

// The virtual key of a key message (the generic VK_SHIFT, VK_CONTROL, VK_MENU) and of a
// low-level record (the left and right ones, VK_LSHIFT ...), with NumLock on or off.
uint8_t message_virtual_key(const Stroke& stroke, bool numlock);
uint8_t low_level_virtual_key(const Stroke& stroke, bool numlock);

}  // namespace platform::keyboard

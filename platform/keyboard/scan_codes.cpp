#include "platform/keyboard/scan_codes.h"

#include <array>

namespace platform::keyboard {

namespace {

// Keys without a prefix, by make code (the US layout).
constexpr std::array<uint8_t, 128> plain_table() {
  std::array<uint8_t, 128> t{};
  for (auto& v : t) v = VK_NONE;
  t[0x01] = 0x1B;  // Esc
  for (int i = 0x02; i <= 0x0A; ++i) t[i] = static_cast<uint8_t>('1' + (i - 0x02));
  t[0x0B] = '0';
  t[0x0C] = 0xBD;  // - _
  t[0x0D] = 0xBB;  // = +
  t[0x0E] = 0x08;  // Backspace
  t[0x0F] = 0x09;  // Tab
  const char* row1 = "QWERTYUIOP";
  for (int i = 0; i < 10; ++i) t[0x10 + i] = static_cast<uint8_t>(row1[i]);
  t[0x1A] = 0xDB;  // [
  t[0x1B] = 0xDD;  // ]
  t[0x1C] = 0x0D;  // Enter
  t[0x1D] = VK_LCONTROL;
  const char* row2 = "ASDFGHJKL";
  for (int i = 0; i < 9; ++i) t[0x1E + i] = static_cast<uint8_t>(row2[i]);
  t[0x27] = 0xBA;  // ;
  t[0x28] = 0xDE;  // '
  t[0x29] = 0xC0;  // `
  t[0x2A] = VK_LSHIFT;
  t[0x2B] = 0xDC;  // backslash
  const char* row3 = "ZXCVBNM";
  for (int i = 0; i < 7; ++i) t[0x2C + i] = static_cast<uint8_t>(row3[i]);
  t[0x33] = 0xBC;  // ,
  t[0x34] = 0xBE;  // .
  t[0x35] = 0xBF;  // /
  t[0x36] = VK_RSHIFT;
  t[0x37] = 0x6A;  // keypad *
  t[0x38] = VK_LMENU;
  t[0x39] = 0x20;                                                             // Space
  t[0x3A] = 0x14;                                                             // Caps Lock
  for (int i = 0; i < 10; ++i) t[0x3B + i] = static_cast<uint8_t>(0x70 + i);  // F1..F10
  t[0x45] = VK_NUMLOCK;
  t[0x46] = 0x91;                                                             // Scroll Lock
  t[0x4A] = 0x6D;                                                             // keypad -
  t[0x4E] = 0x6B;                                                             // keypad +
  t[0x54] = 0x2C;                                                             // Alt + Print Screen
  t[0x56] = 0xE2;                                                             // the key between left Shift and Z
  t[0x57] = 0x7A;                                                             // F11
  t[0x58] = 0x7B;                                                             // F12
  t[0x59] = 0x0C;                                                             // Clear
  for (int i = 0; i < 11; ++i) t[0x64 + i] = static_cast<uint8_t>(0x7C + i);  // F13..F23
  t[0x76] = 0x87;                                                             // F24
  return t;
}

// Keys led by E0.
constexpr std::array<uint8_t, 128> e0_table() {
  std::array<uint8_t, 128> t{};
  for (auto& v : t) v = VK_NONE;
  t[0x10] = 0xB1;  // previous track
  t[0x19] = 0xB0;  // next track
  t[0x1C] = 0x0D;  // keypad Enter
  t[0x1D] = VK_RCONTROL;
  t[0x20] = 0xAD;  // mute
  t[0x21] = 0xB7;  // calculator
  t[0x22] = 0xB3;  // play / pause
  t[0x24] = 0xB2;  // stop
  t[0x2E] = 0xAE;  // volume down
  t[0x30] = 0xAF;  // volume up
  t[0x32] = 0xAC;  // browser home
  t[0x35] = 0x6F;  // keypad /
  t[0x37] = 0x2C;  // Print Screen
  t[0x38] = VK_RMENU;
  t[0x46] = 0x03;  // Ctrl + Break
  t[0x47] = 0x24;  // Home
  t[0x48] = 0x26;  // Up
  t[0x49] = 0x21;  // Page Up
  t[0x4B] = 0x25;  // Left
  t[0x4D] = 0x27;  // Right
  t[0x4F] = 0x23;  // End
  t[0x50] = 0x28;  // Down
  t[0x51] = 0x22;  // Page Down
  t[0x52] = 0x2D;  // Insert
  t[0x53] = 0x2E;  // Delete
  t[0x5B] = 0x5B;  // left Windows
  t[0x5C] = 0x5C;  // right Windows
  t[0x5D] = 0x5D;  // menu
  t[0x5F] = 0x5F;  // sleep
  t[0x65] = 0xAA;  // browser search
  t[0x66] = 0xAB;  // browser favourites
  t[0x67] = 0xA8;  // browser refresh
  t[0x68] = 0xA9;  // browser stop
  t[0x69] = 0xA7;  // browser forward
  t[0x6A] = 0xA6;  // browser back
  t[0x6B] = 0xB6;  // launch application 1
  t[0x6C] = 0xB4;  // mail
  t[0x6D] = 0xB5;  // media select
  return t;
}

constexpr auto kPlain = plain_table();
constexpr auto kE0 = e0_table();

// The keypad keys 47..53 without a prefix: NumLock off, NumLock on (0 where the code is no
// keypad digit or point).
struct KeypadKey {
  uint8_t cursor;
  uint8_t digit;
};
constexpr KeypadKey keypad(uint8_t scan) {
  switch (scan) {
    case 0x47:
      return {0x24, 0x67};  // 7 Home
    case 0x48:
      return {0x26, 0x68};  // 8 Up
    case 0x49:
      return {0x21, 0x69};  // 9 Page Up
    case 0x4B:
      return {0x25, 0x64};  // 4 Left
    case 0x4C:
      return {0x0C, 0x65};  // 5 Clear
    case 0x4D:
      return {0x27, 0x66};  // 6 Right
    case 0x4F:
      return {0x23, 0x61};  // 1 End
    case 0x50:
      return {0x28, 0x62};  // 2 Down
    case 0x51:
      return {0x22, 0x63};  // 3 Page Down
    case 0x52:
      return {0x2D, 0x60};  // 0 Insert
    case 0x53:
      return {0x2E, 0x6E};  // . Delete
    default:
      return {0, 0};
  }
}

uint8_t generic(uint8_t vk) {
  switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT:
      return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL:
      return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU:
      return VK_MENU;
    default:
      return vk;
  }
}

}  // namespace

std::string set1_bytes(const Stroke& s) {
  const char brk = s.release ? static_cast<char>(0x80) : 0;
  const char make = static_cast<char>(s.scan & 0x7F);
  if (s.prefix == 0xE1) return std::string{'\xE1', static_cast<char>(0x1D | brk), static_cast<char>(make | brk)};
  std::string out;
  if (s.prefix == 0xE0) out += '\xE0';
  out += static_cast<char>(make | brk);
  return out;
}

std::optional<Stroke> Set1Decoder::feed(uint8_t byte) {
  switch (state_) {
    case State::E1First:
      // Pause: E1 1D 45 (make), E1 9D C5 (break).
      if ((byte & 0x7F) == 0x1D) {
        e1_release_ = (byte & 0x80) != 0;
        state_ = State::E1Second;
        return std::nullopt;
      }
      state_ = State::Idle;
      break;
    case State::E1Second:
      state_ = State::Idle;
      if ((byte & 0x7F) != 0 && (byte & 0x80) == (e1_release_ ? 0x80 : 0))
        return Stroke{static_cast<uint8_t>(byte & 0x7F), 0xE1, e1_release_};
      break;
    case State::E0:
      state_ = State::Idle;
      if (byte != 0xE0 && byte != 0xE1 && (byte & 0x7F) != 0)
        return Stroke{static_cast<uint8_t>(byte & 0x7F), 0xE0, (byte & 0x80) != 0};
      break;
    case State::Idle:
      break;
  }
  if (byte == 0xE0) {
    state_ = State::E0;
    return std::nullopt;
  }
  if (byte == 0xE1) {
    state_ = State::E1First;
    return std::nullopt;
  }
  if ((byte & 0x7F) == 0) return std::nullopt;  // 00 and 80 are no key
  return Stroke{static_cast<uint8_t>(byte & 0x7F), 0, (byte & 0x80) != 0};
}

bool reported_extended(const Stroke& s) { return s.prefix == 0xE0 || (s.prefix == 0 && s.scan == kScanNumLock); }

uint8_t low_level_virtual_key(const Stroke& s, bool numlock) {
  const uint8_t scan = s.scan & 0x7F;
  if (s.prefix == 0xE1) return scan == kScanNumLock ? 0x13 : VK_NONE;  // Pause
  if (s.prefix == 0xE0) return kE0[scan];
  const KeypadKey k = keypad(scan);
  if (k.digit != 0) return numlock ? k.digit : k.cursor;
  return kPlain[scan];
}

uint8_t message_virtual_key(const Stroke& s, bool numlock) { return generic(low_level_virtual_key(s, numlock)); }

}  // namespace platform::keyboard

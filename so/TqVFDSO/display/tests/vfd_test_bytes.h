// What the display model's tests share: bytes written as the tables write them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace opos::tqvfdso::testing {

// "41 82 A0": two hex digits a byte, separated by blanks.
inline std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[static_cast<uint8_t>(c) >> 4];
    out += digits[static_cast<uint8_t>(c) & 0xF];
  }
  return out;
}

}  // namespace opos::tqvfdso::testing

// What the VFD's tests share, the display model's and the Service Object's: bytes written the
// way the tables write them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace opos::common::testing {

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

template <std::size_t N>
std::string Hex(const std::array<uint8_t, N>& bytes) {
  return Hex(std::string(bytes.begin(), bytes.end()));
}

}  // namespace opos::common::testing

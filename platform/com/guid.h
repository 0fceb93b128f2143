// Class and interface identifiers, and their registry text form: an opening brace, 32 upper-case
// hexadecimal digits in groups of 8, 4, 4, 4 and 12 separated by hyphens, and a closing brace.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::com {

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};
  friend bool operator==(const Guid&, const Guid&) = default;
};

std::string to_string(const Guid& g);
// Parses the text form (braces required; digits in either case).
std::optional<Guid> parse_guid(std::string_view text);

// The identifier that a text in the registry form names, for identifiers spelled once as text
// and used as constants: guid("{...}") in a constant expression does not build from a bad text.
consteval Guid guid(std::string_view text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') throw "not a {GUID}";
  const auto nibble = [](char c) -> uint32_t {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
    throw "not a hexadecimal digit";
  };
  uint8_t bytes[16]{};
  std::size_t n = 0;
  for (std::size_t i = 1; i < 37;) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (text[i] != '-') throw "a group does not end with '-'";
      ++i;
      continue;
    }
    bytes[n++] = static_cast<uint8_t>(nibble(text[i]) * 16 + nibble(text[i + 1]));
    i += 2;
  }
  Guid g;
  g.data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  g.data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (std::size_t i = 0; i < 8; ++i) g.data4[i] = bytes[8 + i];
  return g;
}

// The interface identifiers the layer hands out.
inline constexpr Guid kIidNull{};
inline constexpr Guid kIidUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid kIidDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid kIidClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

}  // namespace platform::com

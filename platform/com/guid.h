// Class and interface identifiers, and their registry text form: an opening brace, 32 upper-case
// hexadecimal digits in groups of 8, 4, 4, 4 and 12 separated by hyphens, and a closing brace.
#pragma once

#include <array>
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

// The interface identifiers the layer hands out.
inline constexpr Guid kIidNull{};
inline constexpr Guid kIidUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid kIidDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid kIidClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

}  // namespace platform::com

// The display's indicator segments (descriptors): two sets of 24 bits, "on" and "blink", as the
// descriptor packets carry them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace opos::common {

// Descriptor d lives in byte d / 8 under the mask 0x80 >> (d % 8).
struct DescriptorBits {
  std::array<uint8_t, 3> on{};
  std::array<uint8_t, 3> blink{};
  // Attribute 0 clears d's bit in both sets, 1 sets it in "on" only, 2 in both; false (nothing
  // changed) for a descriptor outside 0..23 or another attribute.
  bool Set(int32_t descriptor, int32_t attribute);
  void Clear() { on = blink = {}; }
  std::string OnBytes() const { return {reinterpret_cast<const char*>(on.data()), on.size()}; }
  std::string BlinkBytes() const { return {reinterpret_cast<const char*>(blink.data()), blink.size()}; }
};

}  // namespace opos::common

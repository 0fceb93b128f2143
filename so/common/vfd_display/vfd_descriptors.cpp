#include "so/common/vfd_display/vfd_descriptors.h"

#include <cstddef>

namespace opos::common {

bool DescriptorBits::Set(int32_t descriptor, int32_t attribute) {
  if (descriptor < 0 || descriptor >= 24 || attribute < 0 || attribute > 2) return false;
  const std::size_t at = static_cast<std::size_t>(descriptor) / 8;
  const uint8_t mask = static_cast<uint8_t>(0x80u >> (descriptor % 8));
  on[at] = attribute == 0 ? static_cast<uint8_t>(on[at] & ~mask) : static_cast<uint8_t>(on[at] | mask);
  blink[at] = attribute == 2 ? static_cast<uint8_t>(blink[at] | mask) : static_cast<uint8_t>(blink[at] & ~mask);
  return true;
}

}  // namespace opos::common

// The Keylock's own numbers.
#pragma once

#include <cstdint>

namespace opos::pidx {
inline constexpr int32_t KeyPosition = 4001;
inline constexpr int32_t PositionCount = 4002;
}  // namespace opos::pidx

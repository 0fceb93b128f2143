// The Keylock's own numbers.
#pragma once

#include <cstdint>

namespace opos {
// Key positions: KeyPosition reads 1..PositionCount; WaitForKeylockChange also takes "any".
inline constexpr int32_t kKeyPositionAny = 0;
inline constexpr int32_t kKeyPositionLocked = 1;
inline constexpr int32_t kKeyPositionNormal = 2;
inline constexpr int32_t kKeyPositionSupervisor = 3;
}  // namespace opos

namespace opos::pidx::lock {
inline constexpr int32_t KeyPosition = 4001;
inline constexpr int32_t PositionCount = 4002;
}  // namespace opos::pidx::lock

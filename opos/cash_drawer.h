// The CashDrawer's own numbers.
#pragma once

#include <cstdint>

namespace opos {

namespace pidx::cash {
inline constexpr int32_t DrawerOpened = 1001;
inline constexpr int32_t CapStatus = 1501;
inline constexpr int32_t CapStatusMultiDrawerDetect = 1502;
}  // namespace pidx::cash

// StatusUpdate values.
inline constexpr int32_t kDrawerClosed = 0;
inline constexpr int32_t kDrawerOpen = 1;

}  // namespace opos

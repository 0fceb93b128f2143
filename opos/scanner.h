// The Scanner's own numbers.
#pragma once

#include <cstdint>

namespace opos::pidx::scan {
inline constexpr int32_t DecodeData = 10001;
inline constexpr int32_t ScanDataType = 10002;
inline constexpr int32_t ScanData = 1010001;
inline constexpr int32_t ScanDataLabel = 1010002;
}  // namespace opos::pidx::scan

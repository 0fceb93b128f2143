// The Scale's own numbers.
#pragma once

#include <cstdint>

namespace opos::pidx::scal {
inline constexpr int32_t MaximumWeight = 9001;
inline constexpr int32_t WeightUnit = 9002;
inline constexpr int32_t AsyncMode = 9003;
inline constexpr int32_t MaxDisplayTextChars = 9004;
inline constexpr int32_t TareWeight = 9005;
inline constexpr int32_t ScaleLiveWeight = 9006;
inline constexpr int32_t StatusNotify = 9007;
inline constexpr int32_t CapDisplay = 9501;
inline constexpr int32_t CapDisplayText = 9502;
inline constexpr int32_t CapPriceCalculating = 9503;
inline constexpr int32_t CapTareWeight = 9504;
inline constexpr int32_t CapZeroScale = 9505;
inline constexpr int32_t CapStatusUpdate = 9506;
}  // namespace opos::pidx::scal

namespace opos {
// WeightUnit.
inline constexpr int32_t kWeightUnitGram = 1;
inline constexpr int32_t kWeightUnitKilogram = 2;
inline constexpr int32_t kWeightUnitOunce = 3;
inline constexpr int32_t kWeightUnitPound = 4;
// ResultCodeExtended of an Extended (114) result: the weight is above the scale's range.
inline constexpr int32_t kExtendedOverweight = 201;
}  // namespace opos

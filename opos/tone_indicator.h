// The ToneIndicator's own numbers.
#pragma once

#include <cstdint>

namespace opos {

namespace pidx::tone {
inline constexpr int32_t AsyncMode = 14001;
inline constexpr int32_t Tone1Pitch = 14002;
inline constexpr int32_t Tone1Volume = 14003;
inline constexpr int32_t Tone1Duration = 14004;
inline constexpr int32_t Tone2Pitch = 14005;
inline constexpr int32_t Tone2Volume = 14006;
inline constexpr int32_t Tone2Duration = 14007;
inline constexpr int32_t InterToneWait = 14008;
inline constexpr int32_t CapPitch = 14501;
inline constexpr int32_t CapVolume = 14502;
}  // namespace pidx::tone

}  // namespace opos

// The speaker: a tone of a frequency for a time, as the drawer Service Objects sound it while a
// drawer is left open.
//
// A terminal running Linux has no PC speaker to drive, so the default plays nothing; it still
// takes the tone's time on the process clock, so that a caller that beeps between waits keeps
// its rhythm. A test installs a sink to hear what was played.
#pragma once

#include <cstdint>
#include <functional>

namespace platform::sound {

// Sounds `frequency` Hz for `duration_ms` and returns when the tone ends. Beep(0, 0) returns at
// once. With a sink installed the sink is called instead, on the calling thread.
bool Beep(uint32_t frequency, uint32_t duration_ms);

using Sink = std::function<void(uint32_t frequency, uint32_t duration_ms)>;
// Installs `sink` for the whole process (every module); an empty sink restores the default.
void set_sink(Sink sink);

}  // namespace platform::sound

#include <memory>
#include <mutex>

#include "platform/clock/clock.h"
#include "platform/sound/sound.h"

namespace platform::sound {

namespace {

std::mutex& sink_lock() {
  static std::mutex m;
  return m;
}

// Shared so that a sink replaced while a beep runs stays alive until that beep ends.
std::shared_ptr<const Sink>& sink_slot() {
  static std::shared_ptr<const Sink> s;
  return s;
}

}  // namespace

bool Beep(uint32_t frequency, uint32_t duration_ms) {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lk(sink_lock());
    sink = sink_slot();
  }
  if (sink) {
    (*sink)(frequency, duration_ms);
    return true;
  }
  if (duration_ms != 0) platform::clock::sleep_ms(duration_ms);
  return true;
}

void set_sink(Sink sink) {
  std::lock_guard lk(sink_lock());
  sink_slot() = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
}

}  // namespace platform::sound

// The 32-bit millisecond tick carried into 64 bits, so that start-up windows and deadlines keep
// their order across the tick's wrap after 49.7 days: a reading below the one before counts as
// wrapped.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/clock/clock.h"

namespace opos::tqprtso {

class Tick64 {
 public:
  uint64_t Now() {
    std::lock_guard lk(mu_);
    const uint32_t t = platform::clock::tick_count();
    if (started_ && t < last_) high_ += uint64_t{1} << 32;
    started_ = true;
    last_ = t;
    return high_ | t;
  }

 private:
  std::mutex mu_;
  bool started_ = false;
  uint32_t last_ = 0;
  uint64_t high_ = 0;
};

}  // namespace opos::tqprtso

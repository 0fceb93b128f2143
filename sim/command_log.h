// What a simulated device received, one command at a time with its arrival time. Tests read it
// and wait on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sim/simulator.h"

namespace sim {

struct ReceivedCommand {
  SteadyClock::time_point time{};
  std::string bytes{};
};

class CommandLog {
 public:
  void add(SteadyClock::time_point time, std::string bytes);
  std::vector<ReceivedCommand> all() const;
  std::vector<std::string> bytes() const;
  // True once `count` commands have arrived, or once `bytes` has, within `timeout`.
  bool wait_count(std::size_t count, std::chrono::milliseconds timeout) const;
  bool wait_for(std::string_view bytes, std::chrono::milliseconds timeout) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<ReceivedCommand> commands_;
};

}  // namespace sim

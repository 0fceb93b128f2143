#include "sim/command_log.h"

#include <algorithm>

namespace sim {

void CommandLog::add(SteadyClock::time_point time, std::string bytes) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back({time, std::move(bytes)});
  }
  cv_.notify_all();
}

std::vector<ReceivedCommand> CommandLog::all() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<std::string> CommandLog::bytes() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& c : commands_) out.push_back(c.bytes);
  return out;
}

bool CommandLog::wait_count(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return commands_.size() >= count; });
}

bool CommandLog::wait_for(std::string_view bytes, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] {
    return std::any_of(commands_.begin(), commands_.end(), [&](const ReceivedCommand& c) { return c.bytes == bytes; });
  });
}

void CommandLog::clear() {
  std::lock_guard lock(mutex_);
  commands_.clear();
}

}  // namespace sim

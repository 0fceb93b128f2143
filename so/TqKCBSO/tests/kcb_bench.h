// A control board on its own virtual port mapped as COM10, and links set up against it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/port_map.h"
#include "sim/kcb_device.h"
#include "so/TqKCBSO/kcb_link.h"

namespace opos::tqkcbso {

inline std::string unique_vport() {
  static std::atomic<int> n{0};
  return "kcbso" + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

// Waits (bounded) for a condition that another thread makes true.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Event-log entries the links asked for.
class LogSink {
 public:
  std::function<void(const KcbLogEntry&)> fn() {
    return [this](const KcbLogEntry& e) {
      std::lock_guard l(m_);
      entries_.push_back(e);
    };
  }
  bool has(uint32_t id, const std::string& step) {
    std::lock_guard l(m_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const KcbLogEntry& e) { return e.id == id && e.step == step; });
  }
  std::vector<KcbLogEntry> entries() {
    std::lock_guard l(m_);
    return entries_;
  }

 private:
  std::mutex m_;
  std::vector<KcbLogEntry> entries_;
};

class Bench {
 public:
  Bench() : kcb_(unique_vport()) {
    map_.set("COM10", "vport:" + kcb_.sim().vport_name());
    board().set_auto_status(false);
  }
  sim::KcbDevice& board() { return kcb_.board(); }
  platform::serial::MemoryPortMap& map() { return map_; }
  std::string vport() { return kcb_.sim().vport_name(); }
  void silence(bool on) { kcb_.sim().set_silent(on); }
  LogSink& log() { return log_; }

  std::unique_ptr<KcbLink> link(KcbClass kind = KcbClass::Drawer, std::function<void(KcbLink::Options&)> adjust = {}) {
    KcbLink::Options o;
    o.kind = kind;
    o.port_map = &map_;
    o.log = log_.fn();
    if (adjust) adjust(o);
    o.settings.normalise();
    return std::make_unique<KcbLink>(std::move(o));
  }
  std::size_t count(const std::string& command) {
    auto c = board().command_bytes();
    return static_cast<std::size_t>(std::count(c.begin(), c.end(), command));
  }

 private:
  sim::KcbSimulator kcb_;
  platform::serial::MemoryPortMap map_;
  LogSink log_;
};

}  // namespace opos::tqkcbso

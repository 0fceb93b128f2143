// What the simulator tests share: a simulator on a fresh virtual port and the port the host
// opens on it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/serial/port_map.h"
#include "platform/serial/serial.h"
#include "platform/sync/sync.h"
#include "sim/echo_device.h"
#include "sim/simulator.h"

namespace sim::testing {

namespace ps = platform::serial;
using namespace std::chrono_literals;

inline std::string unique_vport() {
  static std::atomic<int> n{0};
  return "sim" + std::to_string(++n);
}

inline std::unique_ptr<platform::sync::Event> make_event() {
  return std::move(platform::sync::Event::create("", true, false).object);
}

inline bool signalled(platform::sync::Event& e, uint32_t ms = 5000) { return e.wait(ms).acquired(); }

inline long long ms_since(SteadyClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t).count();
}

// An echo simulator on its own virtual port, mapped as COM4.
class EchoBench {
 public:
  explicit EchoBench(const SimulatorOptions& options = {})
      : sim_(std::make_unique<EchoDevice>(), unique_vport(), options) {
    map_.set("COM4", "vport:" + sim_.vport_name());
  }
  Simulator& sim() { return sim_; }
  Recorder& rec() { return sim_.recorder(); }
  ps::OpenResult open(uint32_t share = 0) const {
    return ps::open_port("\\\\.\\COM4", ps::kGenericRead | ps::kGenericWrite, share, &map_);
  }

 private:
  Simulator sim_;
  ps::MemoryPortMap map_;
};

// Reads `n` bytes within 5 s.
inline std::string read_n(ps::Port& port, uint32_t n) {
  EXPECT_EQ(port.set_comm_timeouts({0, 0, 5000, 0, 0}), 0u);
  return port.read(n).data;
}

// The host's end of a device simulator's port, for a test bench to open and drive.
class HostPort {
 public:
  HostPort() = default;
  HostPort(const HostPort&) = delete;
  HostPort& operator=(const HostPort&) = delete;
  ps::Port& port() { return *port_.port; }
  bool opened() const { return static_cast<bool>(port_); }
  void write(const std::string& bytes) { ASSERT_TRUE(port().write(bytes).ok()); }
  std::string read(std::size_t n) { return read_n(port(), static_cast<uint32_t>(n)); }
  // Everything that arrives within `ms` (the device has stopped sending by then).
  std::string read_quiet(uint32_t ms = 150) {
    EXPECT_EQ(port().set_comm_timeouts({0, 0, ms, 0, 0}), 0u);
    return port().read(4096).data;
  }

 protected:
  // A bench closes its port before its device goes.
  void close() { port_ = {}; }
  ps::OpenResult port_;
};

}  // namespace sim::testing

// What the printer's tests through the Control Object share: the module registered in the test's
// registry, the printer simulator on a virtual port that the port map names "\\.\ZMRPTR" (a
// port without the start-up wait) and COM10 (a port with it), the device key, and a Control
// Object that keeps the events it got.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "co/pos_printer.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/serial/port_map.h"
#include "sim/printer_device.h"

namespace printer_test {

namespace reg = platform::registry;
using opos::co::BStr;
using opos::co::pump_until;

inline constexpr const char* kProgId = "OPOS.POSPrinter.TqPrtSO.Thermal.1";
inline constexpr const char* kDevice = "TestPrinter";
inline constexpr const char* kAlwaysOnPort = "\\\\.\\ZMRPTR";
inline constexpr const char* kPowerFailEventName = "Orvanta PowerFail Event";

using Values = std::vector<std::pair<std::string, std::string>>;

inline std::string Text(const BStr& s) { return std::string(s.begin(), s.end()); }

inline std::string UniqueVport() {
  static int n = 0;
  return "prt" + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

inline std::string DeviceKey(const std::string& device = kDevice) {
  return std::string(opos::kServiceOposKey) + "\\POSPrinter\\" + device;
}

// The device key: a thermal printer with journal and receipt on the always-on port, its events
// and counters on, then `values` over these.
inline void WriteDeviceKey(const Values& values, const std::string& device = kDevice) {
  reg::Opened k = reg::local_machine().create(DeviceKey(device), reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.set_string("", kProgId), 0u);
  EXPECT_EQ(k.key.set_string("Port", kAlwaysOnPort), 0u);
  EXPECT_EQ(k.key.set_string("Model", "Thermal"), 0u);
  EXPECT_EQ(k.key.set_string("Present_Journal", "True"), 0u);
  EXPECT_EQ(k.key.set_string("Present_Receipt", "True"), 0u);
  EXPECT_EQ(k.key.set_string("EventLog", "Enable"), 0u);
  EXPECT_EQ(k.key.set_string("Statistics", "Memory"), 0u);
  for (const auto& [name, value] : values) EXPECT_EQ(k.key.set_string(name, value), 0u);
}

inline void WriteSubkey(const std::string& subkey, const Values& values, const std::string& device = kDevice) {
  reg::Opened k = reg::local_machine().create(DeviceKey(device) + "\\" + subkey, reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  for (const auto& [name, value] : values) EXPECT_EQ(k.key.set_string(name, value), 0u);
}

// The module registered and a printer simulator plugged in, in the test's registry.
class Bench {
 public:
  explicit Bench(sim::PrinterSetup setup = {}, const sim::SimulatorOptions& options = {}) {
    setenv("OPOS_EVENTLOG", (registry_.folder() + "/events.log").c_str(), 1);
    EXPECT_EQ(platform::com::register_server(TQPRTSO_PATH, false), platform::com::kOk);
    vport_ = UniqueVport();
    printer_ = std::make_unique<sim::PrinterSimulator>(vport_, setup, options);
    EXPECT_EQ(printer_->sim().error(), 0u);
    Map("ZMRPTR");
    Map("COM10");
  }
  ~Bench() { unsetenv("OPOS_EVENTLOG"); }
  // Points a port name at the simulator.
  void Map(const std::string& port) {
    reg::Opened k =
        reg::local_machine().create(std::string(platform::serial::RegistryPortMap::kKey), reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    EXPECT_EQ(k.key.set_string(port, "vport:" + vport_), 0u);
  }
  sim::PrinterDevice& printer() { return printer_->printer(); }
  sim::Simulator& sim() { return printer_->sim(); }
  sim::Recorder& recorder() { return printer_->recorder(); }
  const std::string& folder() const { return registry_.folder(); }

 private:
  reg::TempRegistry registry_;
  std::string vport_;
  std::unique_ptr<sim::PrinterSimulator> printer_;
};

// The POSPrinter Control Object with the events it got.
class Printer {
 public:
  Printer() {
    co_.events().status_update = [this](int32_t s) {
      std::lock_guard lk(mu_);
      statuses_.push_back(s);
      if (on_status_) on_status_(s);
    };
  }
  opos::co::POSPrinter& operator*() { return co_; }
  opos::co::POSPrinter* operator->() { return &co_; }
  std::vector<int32_t> statuses() {
    std::lock_guard lk(mu_);
    return statuses_;
  }
  bool WaitStatus(int32_t s, uint32_t timeout_ms = 10000) {
    return pump_until(
        [&] {
          auto v = statuses();
          return std::find(v.begin(), v.end(), s) != v.end();
        },
        timeout_ms);
  }
  // Runs inside every StatusUpdate handler (on the opening thread).
  void OnStatus(std::function<void(int32_t)> f) { on_status_ = std::move(f); }
  // Opened and claimed.
  int32_t Start(const char* device = kDevice) {
    if (const int32_t r = co_.Open(device); r != opos::kSuccess) return r;
    return co_.ClaimDevice(3000);
  }

 private:
  std::mutex mu_;
  std::vector<int32_t> statuses_;
  std::function<void(int32_t)> on_status_;
  // Last, so that it closes first.
  opos::co::POSPrinter co_;
};

}  // namespace printer_test

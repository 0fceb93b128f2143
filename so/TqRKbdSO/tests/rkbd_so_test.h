// What the tests of the remote-keyboard device classes share: a registry and an event log of the
// test's own, the module registered, the remote-keyboard Port Object simulator served in this
// process by its module (or, in a subclass, by its program as a local server) with the keyboard
// ready, and a fast clock on request. A class's fixture writes its device key and opens its
// device through its Control Object.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "co/control_object.h"
#include "opos/rkbd_port_object.h"
#include "platform/clock/clock.h"
#include "platform/com/server.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/temp_registry.h"
#include "sim/rkbdpo/rkbd_po_control.h"

namespace opos::test {

class RKbdSOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    ASSERT_EQ(platform::com::register_server(TQRKBDSO_PATH, false), platform::com::kOk);
    ServeSimulator();
    if (HasFatalFailure()) return;
    ASSERT_EQ(po_.Connect(), platform::com::kOk);
    po_.Reset();
    po_.SetPropertyNumber(opos::rkbdpo::kKeyboardReady, 1);
  }
  // The class's fixture lets its device go first.
  void TearDown() override {
    po_.Reset();
    if (fast_clock_) {
      platform::clock::set_clock(nullptr);
      fast_clock_.reset();
    }
    unsetenv("OPOS_EVENTLOG");
  }

  // How the Port Object simulator is served: in this process, by its module.
  virtual void ServeSimulator() { ASSERT_EQ(sim::RKbdPOControl::RegisterModule(RKBD_PO_SIM_PATH), platform::com::kOk); }
  sim::RKbdPOControl& po() { return po_; }

  void FastClock(double speed, uint32_t start_tick = 1000) {
    fast_clock_ = std::make_unique<platform::clock::ScaledClock>(speed, start_tick);
    platform::clock::set_clock(fast_clock_.get());
  }
  // For a state that no event announces: looked at between short pumps, up to 10 s.
  static bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i)
      if (opos::co::pump_until(done, 20)) return true;
    return false;
  }
  // The event-log entries of `id` so far.
  std::vector<platform::eventlog::Entry> Entries(uint32_t id) const {
    std::vector<platform::eventlog::Entry> out;
    for (auto& e : platform::eventlog::read_log(log_path_).entries)
      if (e.id == id) out.push_back(e);
    return out;
  }
  // The Port Object's calls of `name` so far.
  std::vector<sim::RKbdPOCall> CallsOf(std::string_view name) {
    std::vector<sim::RKbdPOCall> out;
    for (auto& c : po_.Calls())
      if (c.name == name) out.push_back(c);
    return out;
  }

  platform::registry::TempRegistry registry_;
  sim::RKbdPOControl po_;
  std::string log_path_;
  std::unique_ptr<platform::clock::ScaledClock> fast_clock_;
};

// The simulator served by its program, a local server as the real Port Object is: the Service
// Object's calls, the named objects and the callbacks cross between two processes.
template <class Fixture>
class LocalServer : public Fixture {
 protected:
  void ServeSimulator() override {
    ASSERT_EQ(sim::RKbdPOControl::RegisterProgram(RKBD_PO_SIM_PROGRAM), platform::com::kOk);
  }
};

}  // namespace opos::test

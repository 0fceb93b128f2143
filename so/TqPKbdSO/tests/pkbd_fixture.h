// What the Keylock's tests share: a registry and an event log of the test's own, the module and
// the keyboard Port Object program registered (the program as an installer registers it), the
// keyboard simulator as a process of its own on a virtual port mapped as COM7, the Keylock's
// device key, and the device through its Control Object with every StatusUpdate it hears.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "co/keylock.h"
#include "co/testing/fake_control_object.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/com/client.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/sync/sync.h"
#include "sim/testing/sim_process.h"
#include "tests/support/child_process.h"

namespace pkbd_test {

namespace reg = platform::registry;
namespace psync = platform::sync;
using opos::co::BStr;
using opos::co::pump_until;

inline constexpr const char* kPort = "COM7";
inline constexpr const char* kPowerFail = "Orvanta PowerFail Event";

inline std::string Text(const BStr& s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c);
  return out;
}
inline BStr Wide(std::string_view s) {
  BStr out;
  for (char c : s) out += static_cast<char16_t>(static_cast<uint8_t>(c));
  return out;
}

// The Port Object program that COM started for this process, or -1.
inline pid_t FindPortObject() { return opos::test::find_child_program(TQPKBDPO_PROGRAM); }

// Blocks until the process `pid` has ended.
inline bool WaitProcessEnd(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return opos::test::wait_process_end(pid, timeout);
}

inline std::unique_ptr<psync::Event> NamedEvent(const std::string& name) {
  return std::move(psync::Event::create(name, true, false).object);
}

class KeylockTest : public ::testing::Test {
 protected:
  static constexpr const char* kName = "TestKeylock";

  explicit KeylockTest(int model = 12) : model_(model) {}

  void SetUp() override {
    if (const pid_t earlier = FindPortObject(); earlier > 0) WaitProcessEnd(earlier);
    log_path_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    ASSERT_EQ(platform::com::register_server(TQPKBDSO_PATH, false), platform::com::kOk);
    sim::testing::SimProcess registering(TQPKBDPO_PROGRAM, {"-RegServer"});
    ASSERT_EQ(registering.wait(), 0);
    static std::atomic<int> n{0};
    vport_ = "pkbdso-" + std::to_string(getpid()) + "-" + std::to_string(++n);
    sim_ = std::make_unique<sim::testing::SimProcess>(
        sim::testing::SimProcess::opos_sim({"poskbd:" + std::to_string(model_), "vport:" + vport_}));
    ASSERT_TRUE(sim_->wait_ready(vport_));
    auto ports = reg::local_machine().create("SOFTWARE\\OPOS\\Platform\\SerialPorts", reg::kKeyAllAccess);
    ASSERT_TRUE(ports);
    ASSERT_EQ(ports.key.set_string(kPort, "vport:" + vport_), 0u);
    Install({{"Model", ModelText()}});
  }
  void TearDown() override {
    devices_.clear();
    if (const pid_t po = FindPortObject(); po > 0) WaitProcessEnd(po);
    if (power_fail_) power_fail_->reset();
    if (fast_clock_) {
      platform::clock::set_clock(nullptr);
      fast_clock_.reset();
    }
    unsetenv("OPOS_EVENTLOG");
  }

  std::string ModelText() const {
    switch (model_) {
      case 12:
        return "K6175KB11";
      case 32:
        return "KTP-POSKB_U";
      case 48:
        return "KTP-EKB_U";
      case 128:
        return "VRX61RKeyLock";
      default:
        return "K6183K11";
    }
  }
  std::string KeyPath(const std::string& name = kName) const {
    return std::string(opos::kServiceOposKey) + "\\Keylock\\" + name;
  }
  // The device key (with the Stat subkey the statistics need) and `values` (text; "" leaves one out).
  void Install(const std::map<std::string, std::string>& values, const std::string& name = kName) {
    reg::Opened k = reg::local_machine().create(KeyPath(name), reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    EXPECT_EQ(k.key.set_string("", "OPOS.Keylock.TqPOSKbSO.Keylock.1"), 0u);
    EXPECT_EQ(k.key.set_string("Port", kPort), 0u);
    EXPECT_EQ(k.key.set_string("EventLog", "Enable"), 0u);
    for (const auto& [value, text] : values) {
      if (!text.empty()) {
        EXPECT_EQ(k.key.set_string(value, text), 0u);
      }
    }
    EXPECT_TRUE(reg::local_machine().create(KeyPath(name) + "\\Stat", reg::kKeyAllAccess));
  }
  void FastClock(double speed) {
    fast_clock_ = std::make_unique<platform::clock::ScaledClock>(speed, 1000);
    platform::clock::set_clock(fast_clock_.get());
  }

  // --- The device as the application has it; several may be open.
  struct Device {
    opos::co::Keylock co;
    std::vector<int32_t> statuses;
  };
  Device& Add() {
    devices_.push_back(std::make_unique<Device>());
    Device& d = *devices_.back();
    d.co.events().status_update = [&d](int32_t s) { d.statuses.push_back(s); };
    return d;
  }
  opos::co::Keylock& device() { return devices_.front()->co; }
  std::vector<int32_t>& statuses() { return devices_.front()->statuses; }
  int32_t Open(const std::string& name = kName) {
    if (devices_.empty()) Add();
    return device().Open(name);
  }
  // OpenService on a device object of the application's own (a fake Control Object, or none
  // with `with_control` false; `twice`: opened once before), and its GetOpenResult.
  int32_t DirectOpen(const std::string& name, int32_t* open_result, bool with_control = true, bool twice = false) {
    namespace pc = platform::com;
    pc::DispatchDriver so;
    EXPECT_EQ(so.create_dispatch("OPOS.Keylock.TqPOSKbSO.Keylock.1"), pc::kOk);
    pc::Ref<opos::co::testing::FakeControlObject> control = opos::co::testing::FakeControlObject::create();
    const auto call = [&](std::string_view member, std::vector<pc::Variant> args) {
      pc::DispId id = 0;
      EXPECT_EQ(so.get_id(member, &id), pc::kOk);
      pc::Variant result;
      (void)so.invoke(id, pc::InvokeKind::Method, args, &result);
      int32_t rc = -1;
      result.to_i4(&rc);
      return rc;
    };
    const auto open = [&] {
      return call("OpenService", {pc::Variant(BStr(u"Keylock")), pc::Variant(Wide(name)),
                                  with_control ? pc::Variant::borrowed(control.get()) : pc::Variant()});
    };
    if (twice) open();
    const int32_t rc = open();
    *open_result = call("GetOpenResult", {});
    call("CloseService", {});
    return rc;
  }
  void Enable(opos::co::Keylock& d) {
    d.SetDeviceEnabled(true);
    ASSERT_EQ(d.ResultCode(), opos::kSuccess);
    ASSERT_TRUE(d.DeviceEnabled());
  }
  void OpenEnabled() {
    ASSERT_EQ(Open(), opos::kSuccess);
    Enable(device());
  }
  bool WaitStatuses(const Device& d, std::size_t n, uint32_t ms = 5000) {
    return pump_until([&] { return d.statuses.size() >= n; }, ms);
  }
  bool WaitStatuses(std::size_t n) { return WaitStatuses(*devices_.front(), n); }

  // --- The keyboard.
  void Sim(const std::string& command) { ASSERT_TRUE(sim_->say(command)); }
  // Turns the key and waits until the Keylock shows the position.
  void Turn(int position) {
    Sim("turn " + std::to_string(position));
    EXPECT_TRUE(pump_until([&] { return device().KeyPosition() == position; }, 5000)) << "turned to " << position;
  }
  // The keyboard forgets the host's frames so far, before the test goes on (a command alone
  // could be taken after the frames the host sends next).
  void ClearFrames() {
    Sim("clear");
    (void)Frames();
  }
  std::vector<std::string> Frames() {
    Sim("frames?");
    std::vector<std::string> out;
    if (sim_->next_line() != "frames") return out;
    for (std::string line = sim_->next_line(); !line.empty(); line = sim_->next_line()) out.push_back(line);
    return out;
  }
  void PowerFail(bool on) {
    if (!power_fail_) power_fail_ = NamedEvent(kPowerFail);
    if (on)
      power_fail_->set();
    else
      power_fail_->reset();
  }

  std::vector<platform::eventlog::Entry> Entries(uint32_t id) const {
    std::vector<platform::eventlog::Entry> out;
    for (auto& e : platform::eventlog::read_log(log_path_).entries)
      if (e.id == id) out.push_back(e);
    return out;
  }

  int model_;
  reg::TempRegistry registry_;
  std::string log_path_, vport_;
  std::unique_ptr<sim::testing::SimProcess> sim_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::unique_ptr<psync::Event> power_fail_;
  std::unique_ptr<platform::clock::ScaledClock> fast_clock_;
};

}  // namespace pkbd_test

// What the tests of the single cable's Service Objects share: a registry and an event log of the
// test's own, the module registered, the Port Object program registered the way an installer
// does it (TqCadnoPO -RegServer; COM starts it on first use), the line simulator as a process of
// its own on a virtual port mapped as COM5, the device keys, and a device through its Control
// Object with every event it hears recorded.
//
//   class ScannerTest : public CadnoTest<opos::co::Scanner> {
//     ScannerTest() : CadnoTest("Scanner", "OPOS.Scanner.TqCadnoSO.Scanner.1") {}
//   };
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "co/control_object.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/com/client.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/sync/sync.h"
#include "sim/testing/sim_process.h"
#include "tests/support/child_process.h"

namespace cadno_test {

namespace reg = platform::registry;
namespace psync = platform::sync;
using opos::co::BStr;
using opos::co::pump_until;
using namespace std::chrono_literals;

inline constexpr const char* kPort = "COM5";
inline constexpr const char* kPowerFail = "Orvanta PowerFail Event";
inline const std::string kNotExist = std::string("RurIvuPO_NotExist_") + kPort;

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

// An ErrorEvent as the application saw it.
struct ErrorSeen {
  int32_t result, extended, locus, response;
  bool operator==(const ErrorSeen&) const = default;
};
inline void PrintTo(const ErrorSeen& e, std::ostream* os) {
  *os << "{" << e.result << ", " << e.extended << ", " << e.locus << ", " << e.response << "}";
}

// What the application heard, in order: "data", "error <rc>", "status <s>", "dio <n>".
using Heard = std::vector<std::string>;

// A process of this test that ends: its Port Object program (a child of this process) and the
// program's end, so that the next test starts a fresh one.
inline pid_t FindProgram() { return opos::test::find_child_program(TQCADNOPO_PROGRAM); }
inline bool WaitProcessEnd(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return opos::test::wait_process_end(pid, timeout);
}

inline std::string UniqueName(const char* what) {
  static int n = 0;
  return std::string("cadnoso-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

// The device key of `device_class`\`name`, for the Service Object and the Port Object.
inline void InstallDevice(const std::string& device_class, const std::string& name, const std::string& prog_id,
                          const std::string& port = kPort) {
  reg::Opened k = reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\" + device_class + "\\" + name,
                                              reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.set_string("", prog_id), 0u);
  EXPECT_EQ(k.key.set_string("Port", port), 0u);
  EXPECT_EQ(k.key.set_string("InstallDate", "2026/12/01"), 0u);
  // Verbose 1: the entries of level 2 too.
  EXPECT_EQ(k.key.set_string("EventLog", "Verbose1"), 0u);
  EXPECT_EQ(k.key.set_string("Statistics", "Memory"), 0u);
  // The simulated unit identifies itself only when asked: no reset to wait for at the first open.
  EXPECT_EQ(k.key.set_dword("Initial_DelayTime", 0), 0u);
}

template <class CO>
class CadnoTest : public ::testing::Test {
 protected:
  CadnoTest(std::string device_class, std::string prog_id)
      : device_class_(std::move(device_class)), prog_id_(std::move(prog_id)) {}

  void SetUp() override {
    log_path_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    // A program that an earlier test of this process started ends first.
    if (const pid_t earlier = FindProgram(); earlier > 0) WaitProcessEnd(earlier);
    ASSERT_EQ(platform::com::register_server(TQCADNOSO_PATH, false), platform::com::kOk);
    sim::testing::SimProcess registering(TQCADNOPO_PROGRAM, {"-RegServer"});
    ASSERT_EQ(registering.wait(), 0);
    vport_ = UniqueName("line");
    sim_ = std::make_unique<sim::testing::SimProcess>(sim::testing::SimProcess::opos_sim({"cadno", "vport:" + vport_}));
    ASSERT_TRUE(sim_->wait_ready(vport_));
    Sim("ident-on-open off");
    reg::Opened ports = reg::local_machine().create("SOFTWARE\\OPOS\\Platform\\SerialPorts", reg::kKeyAllAccess);
    ASSERT_TRUE(ports);
    ASSERT_EQ(ports.key.set_string(kPort, "vport:" + vport_), 0u);
    InstallDevice(device_class_, DeviceName(), prog_id_);
  }
  void TearDown() override {
    // The line up again first, so that the statistics of the release and the close get answers.
    if (line_cut_) LineBack();
    device_.reset();
    if (fast_clock_) {
      platform::clock::set_clock(nullptr);
      fast_clock_.reset();
    }
    unsetenv("OPOS_EVENTLOG");
  }

  // --- The device key.
  std::string DeviceName() const { return "Test" + device_class_; }
  std::string KeyPath() const {
    return std::string(opos::kServiceOposKey) + "\\" + device_class_ + "\\" + DeviceName();
  }
  void SetText(std::string_view name, std::string_view value) {
    reg::Opened k = reg::local_machine().open(KeyPath(), reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    EXPECT_EQ(k.key.set_string(name, value), 0u);
  }
  void SetNumber(std::string_view name, uint32_t value) {
    reg::Opened k = reg::local_machine().open(KeyPath(), reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    EXPECT_EQ(k.key.set_dword(name, value), 0u);
  }
  void RemoveValue(std::string_view name) {
    reg::Opened k = reg::local_machine().open(KeyPath(), reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    (void)k.key.delete_value(name);
  }
  std::string StatValue(std::string_view name) {
    reg::CRegUty k;
    if (k.Open(reg::local_machine(), KeyPath() + "\\Stat", reg::kKeyRead) != 0) return {};
    return k.ReadString(name).value_or("");
  }
  // The platform's clock in this process (the Service Object's, not the Port Object's) runs
  // `speed` times as fast.
  void FastClock(double speed) {
    fast_clock_ = std::make_unique<platform::clock::ScaledClock>(speed, 1000);
    platform::clock::set_clock(fast_clock_.get());
  }

  // --- The simulator.
  // A command that prints nothing, taken by the simulator before this returns (the answer of a
  // question behind it says so).
  void Sim(const std::string& command) {
    ASSERT_TRUE(sim_->say(command));
    ASSERT_TRUE(sim_->say("enabled?"));
    ASSERT_EQ(sim_->next_line().rfind("enabled ", 0), 0u);
  }
  std::string Ask(const std::string& command) {
    EXPECT_TRUE(sim_->say(command));
    return sim_->next_line();
  }
  // The host lines since the last call, as the simulator prints them ("lines a b c").
  std::string Lines() {
    const std::string lines = Ask("lines?");
    Sim("clear");
    return lines;
  }
  bool SawLine(const std::string& escaped, int ms = 5000) {
    return Ask("wait " + escaped + " " + std::to_string(ms)) == "seen yes";
  }
  // The unit drops CTS: the Port Object loses the line (and sets its line-lost event).
  void CutLine() {
    auto not_exist = psync::Event::create(kNotExist, true, false);
    ASSERT_TRUE(not_exist);
    line_cut_ = true;
    Sim("cts off");
    ASSERT_TRUE(not_exist->wait(5000).acquired()) << "the Port Object lost the line";
  }
  void LineBack() {
    line_cut_ = false;
    Sim("cts on");
    auto cts = psync::Event::create(std::string("RurIvuPO_CTS_") + kPort, true, false);
    ASSERT_TRUE(cts && cts->wait(5000).acquired());
  }

  // --- The device as the application has it.
  int32_t Open() {
    device_ = std::make_unique<CO>();
    opos::co::Events& on = device_->events();
    on.data = [this](int32_t status) {
      data_.push_back(status);
      heard_.push_back("data");
      if (on_data_) on_data_(status);
    };
    on.error = [this](int32_t rc, int32_t rce, int32_t locus, int32_t* response) {
      errors_.push_back({rc, rce, locus, *response});
      heard_.push_back("error " + std::to_string(rc));
    };
    on.status_update = [this](int32_t s) {
      statuses_.push_back(s);
      heard_.push_back("status " + std::to_string(s));
    };
    on.direct_io = [this](int32_t n, int32_t*, BStr*) { heard_.push_back("dio " + std::to_string(n)); };
    return device_->Open(DeviceName());
  }
  void OpenClaimed() {
    ASSERT_EQ(Open(), opos::kSuccess);
    ASSERT_EQ(device_->ClaimDevice(3000), opos::kSuccess);
  }
  void Enable() {
    device_->SetDeviceEnabled(true);
    ASSERT_EQ(device_->ResultCode(), opos::kSuccess);
    ASSERT_TRUE(device_->DeviceEnabled());
  }
  void OpenEnabled() {
    OpenClaimed();
    if (HasFatalFailure()) return;
    Enable();
  }
  // A data handler that reads DeviceEnabled, enables the device again and asks for the next
  // event: per data event, "<what it read> <what the enabling answered>".
  const std::vector<std::string>& EnableAgainInHandler() {
    on_data_ = [this](int32_t) {
      const bool enabled = device_->DeviceEnabled();
      device_->SetDeviceEnabled(true);
      handler_saw_.push_back(std::to_string(enabled ? 1 : 0) + " " + std::to_string(device_->ResultCode()));
      device_->SetDataEventEnabled(true);
    };
    return handler_saw_;
  }
  // Pumps this thread's events until `done` holds: a state of the Service Object that no event
  // announces is looked at again every 10 ms.
  bool WaitUntil(const std::function<bool()>& done, uint32_t ms = 5000) {
    for (uint32_t spent = 0; spent < ms; spent += 10)
      if (pump_until(done, 10)) return true;
    return done();
  }
  // Pumps this thread's events until `count` have been heard.
  bool WaitHeard(std::size_t count, uint32_t ms = 5000) {
    return pump_until([&] { return heard_.size() >= count; }, ms);
  }
  // Pumps for `ms` and says whether nothing more than `count` was heard meanwhile.
  bool QuietFor(std::size_t count, uint32_t ms = 300) {
    pump_until([&] { return heard_.size() > count; }, ms);
    return heard_.size() == count;
  }
  std::vector<platform::eventlog::Entry> LogEntries() const { return platform::eventlog::read_log(log_path_).entries; }

  const std::string device_class_, prog_id_;
  reg::TempRegistry registry_;
  std::string log_path_;
  std::string vport_;
  std::unique_ptr<sim::testing::SimProcess> sim_;
  std::unique_ptr<platform::clock::ScaledClock> fast_clock_;
  std::unique_ptr<CO> device_;
  std::vector<int32_t> data_, statuses_;
  std::vector<ErrorSeen> errors_;
  Heard heard_;
  std::function<void(int32_t)> on_data_;
  std::vector<std::string> handler_saw_;
  bool line_cut_ = false;
};

// A named event of the Port Object's, set or cleared from the test as the Port Object would.
inline void SetNamedEvent(const std::string& name, bool on) {
  auto e = psync::Event::create(name, true, false);
  if (!e) return;
  if (on)
    e->set();
  else
    e->reset();
}

}  // namespace cadno_test

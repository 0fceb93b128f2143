// What the tests of the remote-keyboard device classes share: a registry and an event log of the
// test's own, the module registered, the remote-keyboard Port Object simulator served in this
// process by its module (or, through LocalServer, by its program as a local server) with the
// keyboard ready and its line up, the class's device key, the device through its Control Object
// with every event it hears recorded, and a fast clock on request.
//
//   class TqRKbdMSR : public RKbdDeviceTest<opos::co::MSR> {
//     TqRKbdMSR() : RKbdDeviceTest("MSR", "OPOS.MSR.TqRKbdSO.MSR.1", opos::rkbdpo::kKindMSR) {}
//   };
//   using TqRKbdMSRLocalServer = LocalServer<TqRKbdMSR>;
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "co/control_object.h"
#include "opos/opos.h"
#include "opos/rkbd_port_object.h"
#include "platform/clock/clock.h"
#include "platform/com/client.h"
#include "platform/com/server.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "sim/rkbdpo/rkbd_po_control.h"

namespace rkbd_test {

namespace reg = platform::registry;
using opos::co::BStr;
using opos::co::pump_until;
using sim::RKbdPOControl;

inline constexpr const char* kPort = "COM7";
inline constexpr const char* kPowerFail = "Orvanta PowerFail Event";
inline const std::string kNotExist = std::string("RurIvuPO_NotExist_") + kPort;
inline const std::string kCts = std::string("RurIvuPO_CTS_") + kPort;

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

// An ErrorEvent as the application saw it: its response is the one proposed.
struct ErrorSeen {
  int32_t result, extended, locus, response;
  bool operator==(const ErrorSeen&) const = default;
};
inline void PrintTo(const ErrorSeen& e, std::ostream* os) {
  *os << "{" << e.result << ", " << e.extended << ", " << e.locus << ", " << e.response << "}";
}

// A row of a class's property rules: the device opened, claimed and enabled as the row says, the
// property set, and the ResultCode expected.
struct PropertyRule {
  const char* name;
  bool claimed, enabled;
  int32_t index, value, expected;
};
inline void PrintTo(const PropertyRule& row, std::ostream* os) { *os << row.name; }

// `CO` is the Control Object class; the device is of `device_class` under the name "Test" +
// device_class, made by `prog_id`, on Port Object connection `kind`.
template <class CO>
class RKbdDeviceTest : public ::testing::Test {
 protected:
  RKbdDeviceTest(std::string device_class, std::string prog_id, int32_t kind)
      : device_class_(std::move(device_class)), prog_id_(std::move(prog_id)), kind_(kind) {}

  void SetUp() override {
    log_path_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    ASSERT_EQ(platform::com::register_server(TQRKBDSO_PATH, false), platform::com::kOk);
    ServeSimulator();
    if (HasFatalFailure()) return;
    ASSERT_EQ(po_.Connect(), platform::com::kOk);
    po_.Reset();
    po_.SetPropertyNumber(opos::rkbdpo::kKeyboardReady, 1);
    po_.SetNamedEvent(kCts, true);
    WriteDeviceKey();
  }
  // The device goes first, then what a test may have left set.
  void TearDown() override {
    device_.reset();
    po_.SetNamedEvent(kPowerFail, false);
    po_.SetNamedEvent(kNotExist, false);
    po_.Reset();
    if (fast_clock_) {
      platform::clock::set_clock(nullptr);
      fast_clock_.reset();
    }
    unsetenv("OPOS_EVENTLOG");
  }

  // How the simulator is served: in this process, by its module.
  virtual void ServeSimulator() { ASSERT_EQ(RKbdPOControl::RegisterModule(RKBD_PO_SIM_PATH), platform::com::kOk); }

  // --- The device key.
  std::string DeviceName() const { return "Test" + device_class_; }
  std::string KeyPath() const {
    return std::string(opos::kServiceOposKey) + "\\" + device_class_ + "\\" + DeviceName();
  }
  void WriteDeviceKey() {
    reg::Opened k = reg::local_machine().create(KeyPath(), reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    EXPECT_EQ(k.key.set_string("", prog_id_), 0u);
    EXPECT_EQ(k.key.set_string("Port", kPort), 0u);
    EXPECT_EQ(k.key.set_string("InstallDate", "2026/12/01"), 0u);
    // Verbose 1: the entries of level 2 too.
    EXPECT_EQ(k.key.set_string("EventLog", "Verbose1"), 0u);
    EXPECT_EQ(k.key.set_string("Statistics", "Memory"), 0u);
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
  void FastClock(double speed, uint32_t start_tick = 1000) {
    fast_clock_ = std::make_unique<platform::clock::ScaledClock>(speed, start_tick);
    platform::clock::set_clock(fast_clock_.get());
  }

  // --- The device as the application has it.
  virtual std::unique_ptr<CO> MakeDevice() {
    if constexpr (std::is_default_constructible_v<CO>)
      return std::make_unique<CO>();
    else
      return nullptr;
  }
  int32_t Open() {
    device_ = MakeDevice();
    opos::co::Events& on = device_->events();
    on.data = [this](int32_t status) {
      data_.push_back(status);
      Heard();
      if (on_data_) on_data_(status);
    };
    on.error = [this](int32_t rc, int32_t rce, int32_t locus, int32_t* response) {
      errors_.push_back({rc, rce, locus, *response});
      Heard();
      if (answer_) *response = answer_(errors_.back());
    };
    on.status_update = [this](int32_t s) {
      statuses_.push_back(s);
      Heard();
    };
    on.output_complete = [this](int32_t id) {
      output_ids_.push_back(id);
      Heard();
    };
    on.direct_io = [this](int32_t n, int32_t*, BStr*) {
      direct_ios_.push_back(n);
      Heard();
    };
    return device_->Open(DeviceName());
  }
  void OpenClaimed() {
    ASSERT_EQ(Open(), opos::kSuccess);
    ASSERT_EQ(device_->ClaimDevice(1000), opos::kSuccess);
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
  // The device as `rule` wants it before its property is set.
  void OpenFor(const PropertyRule& rule) {
    ASSERT_EQ(Open(), opos::kSuccess);
    if (rule.claimed) {
      ASSERT_EQ(device_->ClaimDevice(1000), opos::kSuccess);
    }
    if (rule.enabled) Enable();
  }
  // Opens the device as `rule` says, sets the property and checks the ResultCode.
  void CheckRule(const PropertyRule& rule) {
    ASSERT_NO_FATAL_FAILURE(OpenFor(rule));
    device_->SetPropertyNumber(rule.index, rule.value);
    EXPECT_EQ(device_->ResultCode(), rule.expected);
  }
  CO& device() { return *device_; }
  RKbdPOControl& po() { return po_; }
  // The application's answer to every ErrorEvent from now on.
  void Answer(int32_t response) {
    answer_ = [response](const ErrorSeen&) { return response; };
  }

  // --- The Port Object's records.
  void Fire(const std::string& bytes) { FireAs(bytes, static_cast<int32_t>(bytes.size())); }
  void FireAs(const std::string& bytes, int32_t length) {
    po_.FirePOData(kind_, 0, 0, length, bytes);
    ASSERT_TRUE(po_.Flush(5000));
  }
  // A status update from the Port Object behind what was sent before it: once it has arrived,
  // so has every earlier record, in order.
  bool Barrier() {
    const int32_t mark = 9000 + static_cast<int32_t>(++barriers_);
    po_.FirePOStatusUpdate(kind_, mark);
    if (!po_.Flush(5000)) return false;
    return pump_until([&] { return !statuses_.empty() && statuses_.back() == mark; }, 5000);
  }
  bool WaitData(std::size_t n) {
    return pump_until([&] { return data_.size() >= n; }, 5000);
  }
  bool WaitErrors(std::size_t n) {
    return pump_until([&] { return errors_.size() >= n; }, 5000);
  }
  bool WaitStatuses(std::size_t n) {
    return pump_until([&] { return statuses_.size() >= n; }, 5000);
  }
  // For a state that no event announces: looked at between short pumps, up to 10 s.
  static bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i)
      if (pump_until(done, 20)) return true;
    return false;
  }

  // --- What the device left behind.
  // The statistics document of a claimable class, opened here: refused (103) until it is claimed.
  void ClaimedStatistics(std::string* xml) {
    ASSERT_EQ(Open(), opos::kSuccess);
    BStr stats;
    EXPECT_EQ(device_->RetrieveStatistics(&stats), opos::kNotClaimed);
    ASSERT_EQ(device_->ClaimDevice(1000), opos::kSuccess);
    ASSERT_EQ(device_->RetrieveStatistics(&stats), opos::kSuccess);
    *xml = Text(stats);
  }
  std::vector<platform::eventlog::Entry> Entries(uint32_t id) const {
    std::vector<platform::eventlog::Entry> out;
    for (auto& e : platform::eventlog::read_log(log_path_).entries)
      if (e.id == id) out.push_back(e);
    return out;
  }
  // A reliability counter, through the counter text of DirectIO 115.
  int64_t Counter(std::string_view name) {
    int32_t data = 1;
    BStr text;
    if (device_->DirectIO(115, &data, &text) != opos::kSuccess) return -1;
    const std::string t = Text(text);
    for (std::size_t at = 0; at + 40 <= t.size(); at += 40)
      if (t.compare(at, name.size(), name) == 0) return std::stoll(t.substr(at + 28, 10));
    return -1;
  }
  // The Port Object's calls of `name` so far.
  std::vector<sim::RKbdPOCall> CallsOf(std::string_view name) const {
    std::vector<sim::RKbdPOCall> out;
    for (auto& c : po_.Calls())
      if (c.name == name) out.push_back(c);
    return out;
  }

  reg::TempRegistry registry_;
  RKbdPOControl po_;
  std::string log_path_;
  const std::string device_class_, prog_id_;
  const int32_t kind_;
  std::unique_ptr<platform::clock::ScaledClock> fast_clock_;
  std::unique_ptr<CO> device_;
  // What the application heard: data statuses, status updates, DirectIO event numbers, output
  // identifiers, errors, and the thread of each event.
  std::vector<int32_t> data_, statuses_, direct_ios_, output_ids_;
  std::vector<ErrorSeen> errors_;
  std::vector<std::thread::id> threads_;
  std::function<void(int32_t)> on_data_;
  std::function<int32_t(const ErrorSeen&)> answer_;
  int barriers_ = 0;

 private:
  void Heard() { threads_.push_back(std::this_thread::get_id()); }
};

// The simulator served by its program, a local server as the real Port Object is: the Service
// Object's calls, the named objects and the callbacks cross between two processes.
template <class Fixture>
class LocalServer : public Fixture {
 protected:
  void ServeSimulator() override { ASSERT_EQ(RKbdPOControl::RegisterProgram(RKBD_PO_SIM_PROGRAM), platform::com::kOk); }
};

}  // namespace rkbd_test

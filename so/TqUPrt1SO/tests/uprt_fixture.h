// What the tests of TqUPrt1SO share: a registry and an event log of the test's own, the module
// registered, the printer Port Object program registered the way an installer does it
// (TqUPrt1PO -RegServer; COM starts it on first use), the ESC/POS printer as a process of its own
// on a virtual port mapped as COM5 (paced at the line's baud rate where a test asks), the device
// key, and the POSPrinter through its Control Object with every event it hears recorded.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "co/pos_printer.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/codepage/codepage.h"
#include "platform/com/client.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/sync/sync.h"
#include "sim/escpos/escpos_printer.h"
#include "sim/testing/sim_process.h"
#include "tests/support/child_process.h"

namespace uprt_test {

namespace reg = platform::registry;
namespace psync = platform::sync;
using opos::co::BStr;
using opos::co::pump_until;
using namespace std::chrono_literals;

inline constexpr const char* kPort = "COM5";
inline constexpr const char* kDevice = "TestPrinter";
inline constexpr const char* kProgId = "OPOS.POSPrinter.TqUPrt1SO.1";
inline constexpr const char* kPowerFail = "Orvanta PowerFail Event";

inline std::string Text(const BStr& s) { return platform::codepage::bstr_to_bytes(s); }
inline BStr Wide(std::string_view s) {
  BStr out;
  for (char c : s) out += static_cast<char16_t>(static_cast<uint8_t>(c));
  return out;
}
inline std::string B(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

inline pid_t FindProgram() { return opos::test::find_child_program(TQUPRT1PO_PROGRAM); }
inline bool WaitProcessEnd(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return opos::test::wait_process_end(pid, timeout);
}
inline std::string UniqueName(const char* what) {
  static int n = 0;
  return std::string("uprtso-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

// The named events of the port, as the Port Object names them.
inline std::unique_ptr<psync::Event> Named(const std::string& prefix) {
  return std::move(psync::Event::create(prefix + kPort, true, false).object);
}

class UprtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    if (const pid_t earlier = FindProgram(); earlier > 0) WaitProcessEnd(earlier);
    ASSERT_EQ(platform::com::register_server(TQUPRT1SO_PATH, false), platform::com::kOk);
    sim::testing::SimProcess registering(TQUPRT1PO_PROGRAM, {"-RegServer"});
    ASSERT_EQ(registering.wait(), 0);
    vport_ = UniqueName("printer");
    std::vector<std::string> sim_args = {"escpos", "vport:" + vport_};
    if (paced_) sim_args.emplace_back("--pace");
    sim_ = std::make_unique<sim::testing::SimProcess>(sim::testing::SimProcess::opos_sim(sim_args));
    ASSERT_TRUE(sim_->wait_ready(vport_));
    reg::Opened ports = reg::local_machine().create("SOFTWARE\\OPOS\\Platform\\SerialPorts", reg::kKeyAllAccess);
    ASSERT_TRUE(ports);
    ASSERT_EQ(ports.key.set_string(kPort, "vport:" + vport_), 0u);
    Install();
  }
  void TearDown() override {
    if (auto power = psync::Event::create(kPowerFail, true, false); power) power->reset();
    device_.reset();
    if (fast_clock_) {
      platform::clock::set_clock(nullptr);
      fast_clock_.reset();
      speed_ = 1.0;
    }
    unsetenv("OPOS_EVENTLOG");
  }

  // --- The device key: a receipt printer with its sensors, the Port Object's time-outs short.
  std::string KeyPath() const { return std::string(opos::kServiceOposKey) + "\\POSPrinter\\" + kDevice; }
  void Install() {
    Set("", kProgId);
    Set("Port", kPort);
    Set("Present_Receipt", "True");
    Set("Sensor_CoverOpen", "True");
    Set("Command_Timeout", "1000");
    Set("Offline_Timeout", "500");
    Set("EventLog", "Verbose1");
    SetReceipt("Sensor_Paper_Empty", "True");
    SetReceipt("Sensor_Paper_NearEnd", "True");
    SetReceipt("Line_Chars_List", "42,48,56");
    SetReceipt("Line_Chars", "48");
    SetReceipt("Line_Height", "24");
    SetReceipt("Line_Spacing", "30");
    SetReceipt("Line_Width", "576");
    // The statistics live under the key's Stat sub-key, which the installation makes.
    ASSERT_TRUE(reg::local_machine().create(KeyPath() + "\\Stat", reg::kKeyAllAccess));
  }
  void Set(std::string_view name, std::string_view value, const std::string& sub = "") {
    reg::Opened k = reg::local_machine().create(KeyPath() + sub, reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    EXPECT_EQ(k.key.set_string(name, value), 0u);
  }
  void SetReceipt(std::string_view name, std::string_view value) { Set(name, value, "\\Receipt"); }
  void Remove(std::string_view name, const std::string& sub = "") {
    reg::Opened k = reg::local_machine().open(KeyPath() + sub, reg::kKeyAllAccess);
    if (k) (void)k.key.delete_value(name);
  }
  // The platform's clock in this process (the Service Object's, not the Port Object's) runs
  // `speed` times as fast.
  void FastClock(double speed) {
    fast_clock_ = std::make_unique<platform::clock::ScaledClock>(speed, 1000);
    platform::clock::set_clock(fast_clock_.get());
    speed_ = speed;
  }

  // --- The printer.
  void Sim(const std::string& command) {
    ASSERT_TRUE(sim_->say(command));
    ASSERT_TRUE(sim_->say("online?"));
    ASSERT_EQ(sim_->next_line().rfind("online ", 0), 0u);
  }
  std::string Ask(const std::string& command) {
    EXPECT_TRUE(sim_->say(command));
    return sim_->next_line();
  }
  bool Saw(const std::string& bytes, int ms = 5000) {
    return Ask("wait-bytes " + sim::to_hex(bytes) + " " + std::to_string(ms)) == "seen yes";
  }
  int Count(const std::string& bytes) {
    const std::string line = Ask("count-bytes " + sim::to_hex(bytes));
    return line.rfind("count ", 0) == 0 ? std::stoi(line.substr(6)) : -1;
  }
  // A state change on the printer, taken by the Port Object (its next ASB block).
  void Change(const std::string& command) {
    // The Service Object's status thread resets the event: count its changes instead.
    auto change = Named("RurIvuPO_PrtChange_");
    const uint32_t seen = change->change_count();
    Sim(command);
    auto changed = change->changed_since(seen);
    psync::Waitable* objects[] = {&changed};
    ASSERT_TRUE(psync::wait_any(objects, Real(5000)).acquired()) << command;
  }
  // A wait of `ms` real milliseconds on this process's clock, however fast the test made it: the
  // Port Object and the printer run on real time.
  uint32_t Real(uint32_t ms) const { return static_cast<uint32_t>(ms * speed_); }

  // --- The device as the application has it.
  int32_t Open() {
    device_ = std::make_unique<opos::co::POSPrinter>();
    opos::co::Events& on = device_->events();
    on.error = [this](int32_t rc, int32_t rce, int32_t locus, int32_t* response) {
      heard_.push_back("error " + std::to_string(rc) + "/" + std::to_string(rce) + " " + std::to_string(locus));
      if (on_error_) on_error_();
      if (error_response_) *response = error_response_;
    };
    on.status_update = [this](int32_t s) {
      statuses_.push_back(s);
      heard_.push_back("status " + std::to_string(s));
    };
    on.output_complete = [this](int32_t id) { heard_.push_back("complete " + std::to_string(id)); };
    on.direct_io = [this](int32_t n, int32_t* data, BStr*) {
      heard_.push_back("dio " + std::to_string(n) + " " + std::to_string(*data));
    };
    return device_->Open(kDevice);
  }
  // Claimed once the printer's first status has come: the Port Object's initialisation reached the
  // printer (a state change the test makes before it could hold that initialisation back).
  void OpenClaimed() {
    auto change = Named("RurIvuPO_PrtChange_");
    const uint32_t seen = change->change_count();
    ASSERT_EQ(Open(), opos::kSuccess);
    ASSERT_EQ(device_->ClaimDevice(3000), opos::kSuccess);
    auto changed = change->changed_since(seen);
    psync::Waitable* objects[] = {&changed};
    ASSERT_TRUE(psync::wait_any(objects, Real(10000)).acquired()) << "the printer's first status";
  }
  void OpenEnabled() {
    OpenClaimed();
    if (HasFatalFailure()) return;
    device_->SetDeviceEnabled(true);
    ASSERT_EQ(device_->ResultCode(), opos::kSuccess);
    ASSERT_TRUE(device_->DeviceEnabled());
  }
  // Both wait `ms` of real time, whatever the clock's speed.
  bool WaitUntil(const std::function<bool()>& done, uint32_t ms = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until)
      if (pump_until(done, 10)) return true;
    return done();
  }
  bool WaitHeard(std::size_t count, uint32_t ms = 5000) {
    return WaitUntil([&] { return heard_.size() >= count; }, ms);
  }
  bool QuietFor(std::size_t count, uint32_t ms = 300) {
    pump_until([&] { return heard_.size() > count; }, ms);
    return heard_.size() == count;
  }
  std::vector<platform::eventlog::Entry> Reported(uint32_t id) const {
    std::vector<platform::eventlog::Entry> out;
    for (const auto& e : platform::eventlog::read_log(log_path_).entries)
      if (e.id == id) out.push_back(e);
    return out;
  }

  reg::TempRegistry registry_;
  std::string log_path_;
  std::string vport_;
  bool paced_ = false;  // the printer's line paced at its baud rate (set before SetUp)
  std::unique_ptr<sim::testing::SimProcess> sim_;
  std::unique_ptr<platform::clock::ScaledClock> fast_clock_;
  double speed_ = 1.0;
  std::unique_ptr<opos::co::POSPrinter> device_;
  std::vector<int32_t> statuses_;
  std::vector<std::string> heard_;
  int32_t error_response_ = 0;
  std::function<void()> on_error_;  // runs inside the application's error handler
};

inline const std::string kEsc = "\x1B|";

// A receipt printer that cuts and prints upside down, with a double-byte character set to choose.
class Print : public UprtTest {
 protected:
  void SetUp() override {
    UprtTest::SetUp();
    if (HasFatalFailure()) return;
    SetReceipt("Print_PaperCut", "True");
    SetReceipt("Rotate_180", "True");
    SetReceipt("Line_PaperCut", "4");
    Set("CharacterSetList", "932,998");
  }
  void Ready() {
    OpenEnabled();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitHeard(2));
    heard_.clear();
    statuses_.clear();
    Sim("clear");
  }
};

// A receipt of 384 dots that prints bar codes, bitmaps and sideways (bar codes upright and turned
// right only).
class Graphics : public Print {
 protected:
  void SetUp() override {
    Print::SetUp();
    if (HasFatalFailure()) return;
    SetReceipt("Line_Width", "384");
    SetReceipt("Line_Chars_List", "32");
    SetReceipt("Line_Chars", "32");
    SetReceipt("Print_Barcode", "True");
    SetReceipt("Print_Bitmap", "True");
    SetReceipt("Rotate_Left90", "True");
    SetReceipt("Rotate_Right90", "True");
    SetReceipt("RotateList_BarCode", "0,R90");
  }
};

// A named event of the Port Object's, set or cleared from the test as the Port Object would.
inline void SetNamed(const std::string& name, bool on) {
  auto e = psync::Event::create(name, true, false);
  if (!e) return;
  if (on)
    e->set();
  else
    e->reset();
}

}  // namespace uprt_test

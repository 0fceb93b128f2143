// What the printer drawer's tests share: a registry and an event log of the test's own, the
// module registered, the printer Port Object program registered the way an installer does it
// (TqUPrt1PO -RegServer; COM starts it on first use), the ESC/POS printer as a process of its own
// on a virtual port mapped as COM5, two drawer keys (drawer 1 and drawer 2, CapStatus "True"), and
// a drawer through the CashDrawer Control Object that records its status updates.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "co/cash_drawer.h"
#include "opos/cash_drawer.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/sync/sync.h"
#include "sim/testing/sim_process.h"
#include "tests/support/child_process.h"

namespace prdw_test {

namespace reg = platform::registry;
namespace psync = platform::sync;
using opos::co::BStr;
using opos::co::pump_until;
using namespace std::chrono_literals;

inline constexpr const char* kProgId = "OPOS.CashDrawer.TqUPrDwSO.1";
inline constexpr const char* kPort = "COM5";
inline constexpr const char* kDrawer1 = "PrDw1";
inline constexpr const char* kDrawer2 = "PrDw2";
inline constexpr const char* kPowerFail = "Orvanta PowerFail Event";
inline constexpr uint32_t kMsgPowerOff = 0xC000006B;
inline constexpr uint32_t kMsgFailed = 0xC000006F;

using Values = std::map<std::string, std::string>;

inline std::string Text(const BStr& s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c);
  return out;
}
inline BStr Wide(std::string_view s) { return BStr(s.begin(), s.end()); }

inline std::string B(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}
// The real-time pulse the printer gets for drawer `m` (0 or 1) with `t` x 100 ms.
inline std::string Pulse(int m, int t) { return B({0x10, 0x14, 0x01, m, t}); }

inline std::string DeviceKey(const std::string& device) {
  return std::string(opos::kServiceOposKey) + "\\CashDrawer\\" + device;
}

// The device key with its Stat subkey and the values the tests use over the defaults: drawer 1
// or 2 by the name's last digit, the printer on COM5, CapStatus "True", every event-log level.
inline void WriteDeviceKey(const std::string& device, const Values& values) {
  reg::Opened k = reg::local_machine().create(DeviceKey(device), reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  Values all = {{"", kProgId},
                {"Port", kPort},
                {"EventLog", "Verbose1"},
                {"Statistics", "Memory"},
                {"CapStatus", "True"},
                {"DrawerNo", device.substr(device.size() - 1)}};
  for (const auto& [name, value] : values) all[name] = value;
  for (const auto& [name, value] : all) {
    if (!value.empty() || name.empty()) {
      EXPECT_EQ(k.key.set_string(name, value), 0u);
    }
  }
  EXPECT_TRUE(reg::local_machine().create(DeviceKey(device) + "\\Stat", reg::kKeyAllAccess));
}

inline std::string UniqueName(const char* what) {
  static int n = 0;
  return std::string("prdw-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

// The Port Object program this process started (COM starts it as a child of its client), and its
// end, so that the next test starts a fresh one.
inline pid_t FindProgram(const std::string& program) { return opos::test::find_child_program(program); }
inline bool WaitProcessEnd(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return opos::test::wait_process_end(pid, timeout);
}

// Waits for a state that no event announces, pumping the opening thread meanwhile.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pump_until(done, 20)) return true;
  }
  return done();
}

inline std::unique_ptr<psync::Event> Named(const std::string& name) {
  return std::move(psync::Event::create(name, true, false).object);
}

// A drawer as the application has it, recording its status updates.
class Drawer {
 public:
  explicit Drawer(std::string device) : device_(std::move(device)) {
    co_.events().status_update = [this](int32_t s) {
      std::lock_guard lk(mu_);
      statuses_.push_back(s);
    };
  }
  opos::co::CashDrawer& operator*() { return co_; }
  opos::co::CashDrawer* operator->() { return &co_; }
  std::vector<int32_t> statuses() {
    std::lock_guard lk(mu_);
    return statuses_;
  }
  bool WaitStatuses(const std::vector<int32_t>& want, std::chrono::milliseconds limit = 10s) {
    WaitFor([&] { return statuses().size() >= want.size(); }, limit);
    return statuses() == want;
  }
  // As WaitStatuses, and then no other update for `quiet`.
  bool StaysAt(const std::vector<int32_t>& want, std::chrono::milliseconds quiet = 500ms) {
    if (!WaitStatuses(want)) return false;
    (void)WaitFor([&] { return statuses().size() > want.size(); }, quiet);
    return statuses() == want;
  }
  int32_t Open() { return co_.Open(device_); }
  // Opened, claimed and enabled.
  int32_t Start() {
    if (const int32_t r = co_.Open(device_); r != opos::kSuccess) return r;
    if (const int32_t r = co_.ClaimDevice(3000); r != opos::kSuccess) return r;
    co_.SetDeviceEnabled(true);
    return co_.ResultCode();
  }
  // A statistic's value from RetrieveStatistics ("" when it is not in the document).
  std::string Statistic(const std::string& name) {
    BStr xml = Wide(name);
    if (co_.RetrieveStatistics(&xml) != opos::kSuccess) return "?";
    const std::string doc = Text(xml);
    const auto at = doc.find("<Name>" + name + "</Name>");
    if (at == std::string::npos) return "";
    const std::string open = "<Value>";
    const auto from = doc.find(open, at) + open.size();
    return doc.substr(from, doc.find('<', from) - from);
  }

 private:
  std::string device_;
  std::mutex mu_;
  std::vector<int32_t> statuses_;
  // Last, so that it closes first.
  opos::co::CashDrawer co_;
};

class PrDwTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    // A Port Object program of the test before that still ran would serve this test with that
    // test's printer state.
    if (const pid_t earlier = FindProgram(TQUPRT1PO_PROGRAM); earlier > 0) {
      ASSERT_TRUE(WaitProcessEnd(earlier, std::chrono::seconds(30))) << "the Port Object of the test before still runs";
    }
    ASSERT_EQ(platform::com::register_server(TQUPRDWSO_PATH, false), platform::com::kOk);
    sim::testing::SimProcess registering(TQUPRT1PO_PROGRAM, {"-RegServer"});
    ASSERT_EQ(registering.wait(), 0);
    vport_ = UniqueName("printer");
    sim_ =
        std::make_unique<sim::testing::SimProcess>(sim::testing::SimProcess::opos_sim({"escpos", "vport:" + vport_}));
    ASSERT_TRUE(sim_->wait_ready(vport_));
    reg::Opened ports = reg::local_machine().create("SOFTWARE\\OPOS\\Platform\\SerialPorts", reg::kKeyAllAccess);
    ASSERT_TRUE(ports);
    ASSERT_EQ(ports.key.set_string(kPort, "vport:" + vport_), 0u);
    WriteDeviceKey(kDrawer1, {});
    WriteDeviceKey(kDrawer2, {});
  }
  void TearDown() override { unsetenv("OPOS_EVENTLOG"); }

  // --- The printer.
  void Sim(const std::string& command) {
    ASSERT_TRUE(sim_->say(command));
    ASSERT_EQ(Ask("online?").rfind("online ", 0), 0u);  // taken once its next answer comes
  }
  std::string Ask(const std::string& command) {
    EXPECT_TRUE(sim_->say(command));
    return sim_->next_line();
  }
  bool Saw(const std::string& bytes, int ms = 5000) {
    return Ask("wait-bytes " + ToHex(bytes) + " " + std::to_string(ms)) == "seen yes";
  }
  int Count(const std::string& bytes) {
    const std::string line = Ask("count-bytes " + ToHex(bytes));
    return line.rfind("count ", 0) == 0 ? std::stoi(line.substr(6)) : -1;
  }
  static std::string ToHex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (char ch : bytes) {
      const auto c = static_cast<uint8_t>(ch);
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  }
  // The printer's engine object `prefix` + the port.
  std::unique_ptr<psync::Event> Engine(const std::string& prefix) { return Named(prefix + kPort); }
  // The sensor as the Port Object publishes it, once it has caught up with the printer.
  bool SensorReads(bool open, uint32_t ms = 5000) {
    auto status = Engine("RurIvuPO_DR1Status_");
    if (open) return status->wait(ms).acquired();
    psync::Waitable* cleared[] = {&status->cleared()};
    return psync::wait_any(cleared, ms).acquired();
  }
  // CTS lost during a power failure: the engine counts the printer as not there, and keeps it so
  // after the power failure while CTS stays off. The printer answers nothing either, as one
  // without power: a pulse that the Port Object forces onto the line brings no status back.
  void LoseThePrinter() {
    auto power = Named(kPowerFail);
    auto not_exist = Engine("RurIvuPO_NotExist_");
    Sim("silent on");
    power->set();
    Sim("cts off");
    ASSERT_TRUE(not_exist->wait(5000).acquired());
    power->reset();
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
  std::unique_ptr<sim::testing::SimProcess> sim_;
};

}  // namespace prdw_test

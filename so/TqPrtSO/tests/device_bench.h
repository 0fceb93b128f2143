// The printer's device object in the test's process, with a fake Control Object and the printer
// simulator on its port, for the tests that drive what no Control Object member reaches yet (the
// link's senders, queued records, the waits). A test class states its device values and its
// printer; the fixture opens and claims, and reads back the events, counters and log entries.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "co/control_object.h"
#include "co/testing/fake_control_object.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/com/automation.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/serial/port_map.h"
#include "sim/printer_device.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso::testing {

using Values = std::vector<std::pair<std::string, std::string>>;

inline std::string UniqueVport(const char* what) {
  static int n = 0;
  return std::string(what) + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

class DeviceBench : public ::testing::Test {
 protected:
  static constexpr const char* kDevice = "InProcessPrinter";

  // What a test class states: the printer, the device key's values over the defaults (a thermal
  // printer with journal and receipt on the always-on port, events and counters on), subkeys,
  // and a fast clock (its speed; 0 keeps the system clock).
  virtual sim::PrinterSetup Printer() const { return {}; }
  virtual Values DeviceValues() const { return {}; }
  virtual std::vector<std::pair<std::string, Values>> Subkeys() const { return {}; }
  virtual double ClockSpeed() const { return 0; }

  void SetUp() override {
    if (ClockSpeed() > 0) {
      clock_ = std::make_unique<platform::clock::ScaledClock>(ClockSpeed(), 1000);
      platform::clock::set_clock(clock_.get());
    }
    setenv("OPOS_EVENTLOG", log_path().c_str(), 1);
    const std::string vport = UniqueVport("prtdev");
    sim_ = std::make_unique<sim::PrinterSimulator>(vport, Printer());
    ASSERT_EQ(sim_->sim().error(), 0u);
    namespace reg = platform::registry;
    reg::Opened map =
        reg::local_machine().create(std::string(platform::serial::RegistryPortMap::kKey), reg::kKeyAllAccess);
    ASSERT_TRUE(map);
    EXPECT_EQ(map.key.set_string("ZMRPTR", "vport:" + vport), 0u);
    const std::string key = std::string(kServiceOposKey) + "\\POSPrinter\\" + kDevice;
    reg::Opened k = reg::local_machine().create(key, reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    Values values{{"Port", "\\\\.\\ZMRPTR"},   {"Model", "Thermal"},     {"Present_Receipt", "True"},
                  {"Present_Journal", "True"}, {"EventLog", "Verbose1"}, {"Statistics", "Memory"}};
    for (const auto& v : DeviceValues()) values.push_back(v);
    for (const auto& [name, value] : values) EXPECT_EQ(k.key.set_string(name, value), 0u);
    for (const auto& [subkey, sub_values] : Subkeys()) {
      reg::Opened s = reg::local_machine().create(key + "\\" + subkey, reg::kKeyAllAccess);
      ASSERT_TRUE(s);
      for (const auto& [name, value] : sub_values) EXPECT_EQ(s.key.set_string(name, value), 0u);
    }
    fake_ = co::testing::FakeControlObject::create();
    printer_ = platform::com::Ref<CPOSPrinter>::adopt(new CPOSPrinter());
    ASSERT_EQ(printer_->OpenService(u"POSPrinter", u"InProcessPrinter", fake_.get()), kSuccess);
    ASSERT_EQ(printer_->Claim(1000), kSuccess);
  }
  void TearDown() override {
    if (printer_) printer_->Close();
    printer_ = nullptr;
    sim_.reset();
    unsetenv("OPOS_EVENTLOG");
    if (clock_) platform::clock::set_clock(nullptr);
  }

  CPOSPrinter& p() { return *printer_.get(); }
  sim::PrinterDevice& device() { return sim_->printer(); }
  sim::Simulator& line() { return sim_->sim(); }
  int32_t Number(int32_t index) { return p().GetPropertyNumber(index); }
  void Set(int32_t index, int32_t value) { p().SetPropertyNumber(index, value); }
  void Enable() {
    Set(pidx::DeviceEnabled, 1);
    ASSERT_EQ(Number(pidx::ResultCode), kSuccess);
    ASSERT_EQ(Number(pidx::DeviceEnabled), 1);
  }

  // The callbacks so far, as "name:first number".
  std::vector<std::string> Delivered() const {
    std::vector<std::string> out;
    for (const auto& c : fake_->calls())
      if (c.name != "ControlObjectVersion" && c.name != "SOProcessID")
        out.push_back(c.name + ":" + std::to_string(c.numbers.at(0)));
    return out;
  }
  std::vector<int32_t> Statuses() const {
    std::vector<int32_t> out;
    for (const auto& c : fake_->calls())
      if (c.name == "SOStatusUpdate") out.push_back(c.numbers.at(0));
    return out;
  }
  // Long enough on any clock the fixture runs: the waits are bounded in process time.
  uint32_t Patience() const { return ClockSpeed() > 0 ? static_cast<uint32_t>(20000 * ClockSpeed()) : 20000; }
  bool WaitDelivered(std::size_t n) {
    return co::pump_until([&] { return Delivered().size() >= n; }, Patience());
  }
  // Waits for a state that no event announces, pumping this thread meanwhile and looking again
  // every 20 ms.
  bool WaitFor(const std::function<bool()>& done) {
    const uint32_t start = platform::clock::tick_count();
    while (platform::clock::ticks_between(start, platform::clock::tick_count()) < Patience())
      if (co::pump_until(done, 20)) return true;
    return done();
  }
  // Runs what is queued for this thread and looks again, so "nothing more" is a real answer.
  void Settle() {
    for (int i = 0; i < 3; ++i) co::pump_until([] { return false; }, 30);
  }

  // The counter block's value of counter `index`.
  uint32_t Counter(int32_t index) {
    int32_t data = 1;
    BStr text;
    if (p().DirectIO(115, &data, &text) != kSuccess) return 0xFFFFFFFF;
    const std::string all(text.begin(), text.end());
    return static_cast<uint32_t>(std::stoul(all.substr(static_cast<std::size_t>(index) * 40 + 28, 10)));
  }
  std::string log_path() const { return registry_.folder() + "/events.log"; }
  std::vector<uint32_t> LoggedIds() const {
    std::vector<uint32_t> ids;
    for (const auto& e : platform::eventlog::read_log(log_path()).entries) ids.push_back(e.id);
    return ids;
  }
  std::vector<std::string> Frames() const {
    std::vector<std::string> out;
    for (const sim::PrinterFrame& f : sim_->printer().frames()) out.push_back(sim::describe_frame(f));
    return out;
  }
  std::vector<uint8_t> Commands() const {
    std::vector<uint8_t> out;
    for (const sim::PrinterFrame& f : sim_->printer().frames())
      if (f.framed) out.push_back(f.command);
    return out;
  }

  platform::registry::TempRegistry registry_;
  std::unique_ptr<platform::clock::ScaledClock> clock_;
  std::unique_ptr<sim::PrinterSimulator> sim_;
  platform::com::Ref<co::testing::FakeControlObject> fake_;
  platform::com::Ref<CPOSPrinter> printer_;
};

}  // namespace opos::tqprtso::testing

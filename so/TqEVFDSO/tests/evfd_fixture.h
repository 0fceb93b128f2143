// What the PnP LineDisplay's end-to-end tests share: the device key, the display simulator as a
// process of its own (opos-sim evfd on a COM name mapped to a virtual port), the LineDisplay
// Control Object, the test clock, and ways to read what the display received and what was
// reported.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "co/line_display.h"
#include "opos/line_display.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/com/client.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/serial/port_map.h"
#include "platform/sync/sync.h"
#include "sim/testing/sim_process.h"

namespace opos::tqevfdso::testing {

namespace reg = platform::registry;
namespace ps = platform::serial;
namespace psync = platform::sync;
using opos::co::BStr;
using opos::co::pump_until;
using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr const char* kProgId = "OPOS.LineDisplay.TqEVFDSO.1";
constexpr const char* kDevice = "TestEvfd";
constexpr const char* kPowerFailEventName = "Orvanta PowerFail Event";
constexpr uint32_t kNotConnected = 0xC000006B;
// The test clock: the device's long waits (the 1.5 s it must stay back, the 700 ms of a
// brightness change) pass this many times faster.
constexpr double kClockSpeed = 8.0;

using Values = std::vector<std::pair<std::string, std::string>>;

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
inline std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string DeviceKey() { return std::string(opos::kServiceOposKey) + "\\LineDisplay\\" + kDevice; }

inline std::string StatValue(const char* name) {
  reg::Opened k = reg::local_machine().open(DeviceKey() + "\\Stat", reg::kKeyRead);
  if (!k) return "<no key>";
  reg::Value v = k.key.query_value(name);
  if (!v) return "<no value>";
  while (!v.data.empty() && v.data.back() == '\0') v.data.pop_back();
  return v.data;
}

// Waits for a state no event announces, pumping the opening thread; bounded in real time.
inline bool WaitFor(const std::function<bool()>& done, int rounds = 500) {
  const auto end = std::chrono::steady_clock::now() + rounds * 20ms;
  while (std::chrono::steady_clock::now() < end)
    if (pump_until(done, 20)) return true;
  return done();
}

class Evfd : public ::testing::Test {
 public:
  void SetUp() override {
    platform::clock::set_clock(&clock_);
    log_path_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    ASSERT_EQ(platform::com::register_server(TQEVFDSO_PATH, false), platform::com::kOk);
    static int n = 0;
    vport_ = "evfd" + std::to_string(::getpid()) + "_" + std::to_string(++n);
    com_ = "COM" + std::to_string(60 + n % 150);
    reg::Opened k = reg::local_machine().create(std::string(ps::RegistryPortMap::kKey), reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    ASSERT_EQ(k.key.set_string(com_, "vport:" + vport_), 0u);
    ld_ = std::make_unique<opos::co::LineDisplay>();
    ld_->events().status_update = [this](int32_t s) { statuses_.push_back(s); };
  }
  void TearDown() override {
    ld_.reset();
    if (sim_) sim_->stop();
    sim_.reset();
    unsetenv("OPOS_EVENTLOG");
    unsetenv("OPOS_CODEPAGE");
    platform::clock::set_clock(nullptr);
  }

  // The device key with these values on top of the port, the statistics and the event log.
  void Configure(const Values& values, bool usb = true) {
    (void)reg::local_machine().delete_tree(DeviceKey());
    reg::Opened k = reg::local_machine().create(DeviceKey(), reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    ASSERT_TRUE(reg::local_machine().create(DeviceKey() + "\\Stat", reg::kKeyAllAccess));
    EXPECT_EQ(k.key.set_string("", kProgId), 0u);
    EXPECT_EQ(k.key.set_string("Port", "\\\\.\\" + com_), 0u);
    EXPECT_EQ(k.key.set_string("EventLog", "Verbose1"), 0u);
    EXPECT_EQ(k.key.set_string("VerboseLimit", "3"), 0u);
    EXPECT_EQ(k.key.set_string("Statistics", "Memory"), 0u);
    // Replies have two real seconds however busy the machine, on the fast clock too.
    EXPECT_EQ(k.key.set_string("Response_Timeout", "16000"), 0u);
    if (usb) {
      EXPECT_EQ(k.key.set_string("PortType", "USB_VCOM"), 0u);
    }
    for (const auto& [name, value] : values) EXPECT_EQ(k.key.set_string(name, value), 0u);
    usb_ = usb;
  }

  // The display simulator, a process of its own.
  void StartSim(const std::string& geometry = "") {
    std::vector<std::string> args = {"evfd" + geometry, com_};
    if (usb_) args.push_back("--usb");
    sim_ = std::make_unique<sim::testing::SimProcess>(sim::testing::SimProcess::opos_sim(args));
    ASSERT_TRUE(sim_->wait_ready(vport_));
  }
  // One command to the simulator and its answer line.
  std::string Sim(const std::string& command) {
    if (!sim_->say(command)) return "<no simulator>";
    return sim_->next_line(20s);
  }
  // The rows the display shows now, "|text|" each.
  std::vector<std::string> Screen() {
    std::vector<std::string> rows;
    if (!sim_->say("screen")) return rows;
    for (std::string line = sim_->next_line(); line != "end" && !line.empty(); line = sim_->next_line()) {
      const std::size_t bar = line.find('|');
      rows.push_back(line.substr(bar, line.rfind('|') - bar + 1));
    }
    return rows;
  }
  // The attributes of display row `row` (from 1) as digits.
  std::string Attributes(int row) {
    if (!sim_->say("screen")) return "";
    std::string wanted;
    for (std::string line = sim_->next_line(); line != "end" && !line.empty(); line = sim_->next_line())
      if (line.rfind("screen " + std::to_string(row) + " ", 0) == 0) wanted = line.substr(line.rfind(' ') + 1);
    return wanted;
  }
  bool Shows(int row, const std::string& text) {
    return Sim("wait-row " + std::to_string(row) + " " + text) == "row ok";
  }
  // Every text display row `row` (from 1) showed since the last clear.
  std::vector<std::string> History(int row) {
    const std::string line = Sim("history " + std::to_string(row));
    std::vector<std::string> out;
    const std::string hex = line.size() > 8 ? line.substr(8) : "";
    std::size_t from = 0;
    while (from < hex.size()) {
      std::size_t end = hex.find(',', from);
      if (end == std::string::npos) end = hex.size();
      std::string text;
      for (std::size_t i = from; i + 1 < end; i += 2)
        text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      out.push_back(text);
      from = end + 1;
    }
    return out;
  }

  opos::co::LineDisplay& ld() { return *ld_; }

  // Opened, claimed, enabled.
  void Start() {
    ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
    ASSERT_EQ(ld().ClaimDevice(3000), opos::kSuccess);
    ld().SetDeviceEnabled(true);
    ASSERT_EQ(ld().ResultCode(), opos::kSuccess);
  }

  std::vector<platform::eventlog::Entry> LogEntries(uint32_t id) const {
    std::vector<platform::eventlog::Entry> out;
    for (const auto& e : platform::eventlog::read_log(log_path_).entries)
      if (e.id == id) out.push_back(e);
    return out;
  }

  bool StatusCame(int32_t status) {
    return WaitFor([&] { return std::find(statuses_.begin(), statuses_.end(), status) != statuses_.end(); });
  }

  platform::clock::ScaledClock clock_{kClockSpeed, 1000};
  reg::TempRegistry registry_;
  std::string log_path_;
  std::string vport_, com_;
  bool usb_ = true;
  std::unique_ptr<sim::testing::SimProcess> sim_;
  std::unique_ptr<opos::co::LineDisplay> ld_;
  std::vector<int32_t> statuses_;
};

// Bytes of the commands, for the expected wire.
inline std::string Row(int row, const std::string& text) {
  return "\x1B[" + std::string(1, char('0' + row)) + ";1H" + text;
}
inline std::string Brightness(char d) { return "\x1B\\?LD"s + d; }
inline std::string Descriptors(uint8_t a, uint8_t b, uint8_t c) {
  return "\x1B\\?DS"s + static_cast<char>(a) + static_cast<char>(b) + static_cast<char>(c);
}

}  // namespace opos::tqevfdso::testing

// What the serial VFD's end-to-end tests share: the device key, the simulator on a virtual port,
// the LineDisplay Control Object, and a few ways to read what the display received.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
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
#include "platform/serial/serial.h"
#include "platform/sync/sync.h"
#include "sim/vfd_device.h"
#include "so/common/vfd_display/tests/vfd_test_bytes.h"

namespace opos::tqvfdso::testing {

// The bytes as the display model's tests write them.
using common::testing::Hex;

namespace reg = platform::registry;
namespace ps = platform::serial;
namespace psync = platform::sync;
using opos::co::BStr;
using opos::co::pump_until;
using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr const char* kProgId = "OPOS.LINEDISPLAY.tqvfdso.vq40.1";
constexpr const char* kDevice = "TestVfd";
constexpr const char* kPort = "COM7";
constexpr const char* kPowerFailEventName = "Orvanta PowerFail Event";
constexpr uint32_t kNotConnected = 0xC000006B;

using Values = std::vector<std::pair<std::string, std::string>>;

inline std::string Text(const BStr& s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c);
  return out;
}
inline BStr Bytes(std::string_view s) {
  BStr out;
  for (char c : s) out += static_cast<char16_t>(static_cast<uint8_t>(c));
  return out;
}

inline std::string UniqueVport() {
  static int n = 0;
  return "vfdso" + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

inline std::string DeviceKey() { return std::string(opos::kServiceOposKey) + "\\LineDisplay\\" + kDevice; }

inline void WriteDeviceKey(const Values& values) {
  (void)reg::local_machine().delete_tree(DeviceKey());  // nothing to remove is as good
  reg::Opened k = reg::local_machine().create(DeviceKey(), reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.set_string("", kProgId), 0u);
  EXPECT_EQ(k.key.set_string("Port", kPort), 0u);
  EXPECT_EQ(k.key.set_string("InstallDate", "2026/12/01"), 0u);
  EXPECT_EQ(k.key.set_string("EventLog", "Enable"), 0u);
  EXPECT_EQ(k.key.set_string("Statistics", "Memory"), 0u);
  for (const auto& [name, value] : values) EXPECT_EQ(k.key.set_string(name, value), 0u);
}

inline std::string StatValue(const char* name) {
  reg::Opened k = reg::local_machine().open(DeviceKey() + "\\Stat", reg::kKeyRead);
  if (!k) return "<no key>";
  reg::Value v = k.key.query_value(name);
  if (!v) return "<no value>";
  while (!v.data.empty() && v.data.back() == '\0') v.data.pop_back();
  return v.data;
}
inline bool HasStatKey() { return static_cast<bool>(reg::local_machine().open(DeviceKey() + "\\Stat", reg::kKeyRead)); }
inline void DropStatKey() { (void)reg::local_machine().delete_tree(DeviceKey() + "\\Stat"); }

// Waits for a state that no event announces, pumping the opening thread meanwhile; bounded in
// real time, so that it holds under a fast test clock too.
inline bool WaitFor(const std::function<bool()>& done, int rounds = 500) {
  const auto end = std::chrono::steady_clock::now() + rounds * 20ms;
  while (std::chrono::steady_clock::now() < end)
    if (pump_until(done, 20)) return true;
  return done();
}

// The display's element in a statistics document, or "" when it is left out.
inline std::string Element(const std::string& document, const std::string& name) {
  const std::string open = "<" + name + ">";
  const std::size_t at = document.find(open);
  if (at == std::string::npos) return "";
  const std::size_t end = document.find("</" + name + ">", at);
  return document.substr(at + open.size(), end - at - open.size());
}

inline std::unique_ptr<psync::Event> PowerFail() {
  return std::move(psync::Event::create(kPowerFailEventName, true, false).object);
}

class TqVFDSO : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    ASSERT_EQ(platform::com::register_server(TQVFDSO_PATH, false), platform::com::kOk);
    vport_ = UniqueVport();
    vfd_ = std::make_unique<sim::VfdSimulator>(vport_);
    ASSERT_EQ(vfd_->sim().error(), 0u);
    reg::Opened k = reg::local_machine().create(std::string(ps::RegistryPortMap::kKey), reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    EXPECT_EQ(k.key.set_string(kPort, "vport:" + vport_), 0u);
    Configure({});
    ld_ = std::make_unique<opos::co::LineDisplay>();
    ld_->events().status_update = [this](int32_t s) { statuses_.push_back(s); };
  }
  void TearDown() override {
    ld_.reset();
    vfd_.reset();
    unsetenv("OPOS_EVENTLOG");
    unsetenv("OPOS_CODEPAGE");
  }

  void Configure(const Values& values) {
    values_ = values;
    WriteDeviceKey(values);
  }
  bool Configured(const std::string& name, const std::string& value) const {
    return std::find(values_.begin(), values_.end(), std::make_pair(name, value)) != values_.end();
  }

  opos::co::LineDisplay& ld() { return *ld_; }
  sim::VfdDevice& vfd() { return vfd_->display(); }

  // The packets a claim sends: every attribute and text row, both descriptor sets, the five
  // statistics queries, and first the answering-mode switch with ResponseMode.
  std::size_t ClaimPackets() const {
    return 4 + (Configured("DeviceDescriptors", "0") ? 0 : 2) + 5 + (Configured("ResponseMode", "T") ? 1 : 0);
  }
  // Opened, claimed, enabled, and the claim's packets arrived.
  void Start() {
    ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
    ASSERT_EQ(ld().ClaimDevice(3000), opos::kSuccess);
    ld().SetDeviceEnabled(true);
    ASSERT_EQ(ld().ResultCode(), opos::kSuccess);
    ASSERT_TRUE(vfd().wait_packets(ClaimPackets()));
  }
  // The queue has been worked through (a property read waits for it).
  void Drain() { (void)ld().State(); }

  // Waits until the Service Object sees CTS off: its internal check then fails without asking
  // the display.
  bool SoSeesCtsOff() {
    return WaitFor([&] { return ld().CheckHealth(opos::kHealthInternal) == opos::kNoHardware; });
  }

  std::vector<sim::VfdPacket> Packets(uint8_t command) {
    std::vector<sim::VfdPacket> out;
    for (const auto& p : vfd().good_packets())
      if (p.command == command) out.push_back(p);
    return out;
  }
  // The text packets of display row `row` (from 1), in the order they came.
  std::vector<sim::VfdPacket> RowTexts(int row) {
    std::vector<sim::VfdPacket> out;
    for (const auto& p : vfd().good_packets())
      if (p.unit == sim::kVfdUnitDisplay && p.command == sim::kVfdText && p.parameter == row) out.push_back(p);
    return out;
  }
  // Waits until the display shows `rows`; false (and the rows it shows, in the test's output)
  // when it does not.
  bool Shows(const std::vector<std::string>& rows) {
    if (vfd().wait_screen([&](const sim::VfdScreen& s) { return s.text == rows; })) return true;
    const sim::VfdScreen s = vfd().screen();
    for (std::size_t i = 0; i < s.text.size(); ++i) ADD_FAILURE() << "row " << i + 1 << ": " << Hex(s.text[i]);
    return false;
  }
  std::vector<platform::eventlog::Entry> LogEntries(uint32_t id) {
    std::vector<platform::eventlog::Entry> out;
    for (const auto& e : platform::eventlog::read_log(log_path_).entries)
      if (e.id == id) out.push_back(e);
    return out;
  }
  // TotalDisplayTime as the counter text of DirectIO 115 gives it.
  int64_t TotalDisplayTime() {
    int32_t target = 1;
    BStr text;
    if (ld().DirectIO(115, &target, &text) != opos::kSuccess) return -1;
    const std::string t = Text(text);
    const std::size_t at = t.find("TotalDisplayTime");
    return at == std::string::npos ? -1 : std::strtoll(t.c_str() + at + 28, nullptr, 10);
  }

  reg::TempRegistry registry_;
  std::string log_path_;
  std::string vport_;
  Values values_;
  std::unique_ptr<sim::VfdSimulator> vfd_;
  std::unique_ptr<opos::co::LineDisplay> ld_;
  std::vector<int32_t> statuses_;
};

}  // namespace opos::tqvfdso::testing

// What the serial CashDrawer's tests share: the module registered in a registry of the test's
// own, the drawer unit simulator on a virtual port mapped as COM10, two logical devices (drawer 1
// and drawer 2), the test's event log, and a drawer opened through the CashDrawer Control Object
// that records its status updates.
//
// The child processes of a test play listeners: role "listen" (args: device, prefix, enabled)
// opens the device, enables it when asked, sets <prefix>ready, sets <prefix>seen<n> at its n-th
// status update, and on <prefix>quit closes the device and exits with the updates it saw as
// EncodeStatuses gives them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "co/cash_drawer.h"
#include "co/testing/fake_control_object.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/serial/port_map.h"
#include "platform/sync/sync.h"
#include "sim/cdrw_device.h"

namespace cdrw_test {

namespace reg = platform::registry;
namespace psync = platform::sync;
using opos::co::BStr;
using opos::co::pump_until;
using namespace std::chrono_literals;

inline constexpr const char* kProgId = "OPOS.CashDrawer.TqCDrwSO.1";
inline constexpr const char* kDrawer1 = "Cdrw1";
inline constexpr const char* kDrawer2 = "Cdrw2";
inline constexpr const char* kPowerFailEventName = "Orvanta PowerFail Event";
inline constexpr const char* kListenerGroup = "Talmaro CD Input Threads";
inline constexpr uint32_t kMsgNoMessage = 0xC000006B;
inline constexpr uint32_t kMsgFailed = 0xC000006F;
inline constexpr uint32_t kMsgTimeout = 0xC0000070;

using Values = std::vector<std::pair<std::string, std::string>>;

inline std::string DeviceKey(const std::string& device) {
  return std::string(opos::kServiceOposKey) + "\\CashDrawer\\" + device;
}

// The device key with its Stat subkey, which the statistics need, and `values` over the defaults
// the tests use (drawer 1 or 2 by the name's last digit, no detect delay, short time-outs).
inline void WriteDeviceKey(const std::string& device, const Values& values, bool with_stat = true) {
  reg::Opened k = reg::local_machine().create(DeviceKey(device), reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.set_string("", kProgId), 0u);
  EXPECT_EQ(k.key.set_string("Port", "COM10"), 0u);
  EXPECT_EQ(k.key.set_string("EventLog", "Verbose1"), 0u);
  EXPECT_EQ(k.key.set_string("Statistics", "Memory"), 0u);
  EXPECT_EQ(k.key.set_string("DrawerNo", device.substr(device.size() - 1)), 0u);
  EXPECT_EQ(k.key.set_string("DetectDelay_Time", "0"), 0u);
  EXPECT_EQ(k.key.set_string("Command_Timeout", "3000"), 0u);
  EXPECT_EQ(k.key.set_string("SendReady_Timeout", "1000"), 0u);
  for (const auto& [name, value] : values) EXPECT_EQ(k.key.set_string(name, value), 0u);
  if (with_stat) {
    EXPECT_TRUE(reg::local_machine().create(DeviceKey(device) + "\\Stat", reg::kKeyAllAccess));
  }
}

inline std::string UniqueVport() {
  static int n = 0;
  return "cdrw" + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

// Waits for a state that no event announces, pumping the opening thread meanwhile; bounded in
// real time.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pump_until(done, 20)) return true;
  }
  return done();
}

// The statuses 0 and 1 as an exit code: a leading 1 bit, then one bit per update.
inline int EncodeStatuses(const std::vector<int32_t>& statuses) {
  int code = 1;
  for (int32_t s : statuses) code = code * 2 + (s != 0 ? 1 : 0);
  return code;
}

inline std::unique_ptr<psync::Event> NamedEvent(const std::string& name) {
  return std::move(psync::Event::create(name, true, false).object);
}

// A device object made by its ProgID and opened directly, for the failures that the Control
// Object would stop before the Service Object sees them.
struct DirectOpen {
  int32_t result = -1;
  int32_t open_result = -1;
};
inline DirectOpen OpenDirectly(const std::string& device, std::vector<std::string> missing_callbacks = {}) {
  platform::com::Ref<platform::com::Dispatch> object;
  DirectOpen out;
  if (platform::com::create_instance(kProgId, &object) != platform::com::kOk) return out;
  platform::com::DispatchDriver driver;
  driver.attach(object.get(), false);
  auto control = opos::co::testing::FakeControlObject::create(std::move(missing_callbacks));
  const auto call = [&](const char* name, std::initializer_list<platform::com::Variant> args) {
    platform::com::DispId id = 0;
    platform::com::Variant result;
    if (driver.get_id(name, &id) != platform::com::kOk) return -1;
    if (driver.invoke(id, platform::com::InvokeKind::Method, args, &result)) return -1;
    int32_t v = -1;
    result.to_i4(&v);
    return v;
  };
  out.result = call("OpenService", {platform::com::Variant(BStr(u"CashDrawer")),
                                    platform::com::Variant(BStr(device.begin(), device.end())),
                                    platform::com::Variant::borrowed(control.get())});
  out.open_result = call("GetOpenResult", {});
  (void)call("CloseService", {});
  return out;
}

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
  void ClearStatuses() {
    std::lock_guard lk(mu_);
    statuses_.clear();
  }
  // Pumps until the updates are `want`, or their count passed it.
  bool WaitStatuses(const std::vector<int32_t>& want, std::chrono::milliseconds limit = 10s) {
    WaitFor([&] { return statuses().size() >= want.size(); }, limit);
    return statuses() == want;
  }
  // As WaitStatuses, and then no other update comes for `quiet`: for the updates that must not
  // come, once what could cause them is on the line.
  bool StaysAt(const std::vector<int32_t>& want, std::chrono::milliseconds quiet = 700ms) {
    if (!WaitStatuses(want)) return false;
    (void)WaitFor([&] { return statuses().size() > want.size(); }, quiet);
    return statuses() == want;
  }
  int32_t Open() { return co_.Open(device_); }
  // Opened and enabled.
  int32_t Start() {
    if (const int32_t r = co_.Open(device_); r != opos::kSuccess) return r;
    co_.SetDeviceEnabled(true);
    return co_.ResultCode();
  }

 private:
  std::string device_;
  std::mutex mu_;
  std::vector<int32_t> statuses_;
  // Last, so that it closes first: events still delivered while it closes find the record.
  opos::co::CashDrawer co_;
};

class CdrwTest : public ::testing::Test {
 public:
  void SetSilent(bool silent) { unit_->sim().set_silent(silent); }
  uint32_t Unplug() { return unit_->sim().unplug(); }
  sim::CdrwDevice& unit() { return unit_->unit(); }

 protected:
  void SetUp() override {
    log_path_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    ASSERT_EQ(platform::com::register_server(TQCDRWSO_PATH, false), platform::com::kOk);
    vport_ = UniqueVport();
    unit_ = std::make_unique<sim::CdrwSimulator>(vport_);
    ASSERT_EQ(unit_->sim().error(), 0u);
    MapPort("COM10", vport_);
    WriteDeviceKey(kDrawer1, {});
    WriteDeviceKey(kDrawer2, {});
  }
  void TearDown() override {
    if (unit_) unit_->unit().stop();
    unsetenv("OPOS_EVENTLOG");
  }

  static void MapPort(const std::string& port, const std::string& vport) {
    reg::Opened k =
        reg::local_machine().create(std::string(platform::serial::RegistryPortMap::kKey), reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    EXPECT_EQ(k.key.set_string(port, "vport:" + vport), 0u);
  }

  // Opens and enables the first object, which owns the port: it asks the unit for the status
  // twice (as the new owner, and for its OpenService), and the frames a test sends afterwards
  // follow both replies on the line.
  int32_t StartOwner(Drawer& d) {
    unit().clear_commands();
    const int32_t r = d.Start();
    if (r == opos::kSuccess && !unit().wait_commands(2)) return -1;
    return r;
  }
  // A frame of the unit, as it reports a change of its own.
  void Report(uint8_t status) { ASSERT_TRUE(unit().send_raw(sim::cdrw_frame(sim::kCdrwChange, status))); }

  std::vector<platform::eventlog::Entry> Entries() const { return platform::eventlog::read_log(log_path_).entries; }
  std::size_t Logged(uint32_t id, const std::string& text) const {
    const auto entries = Entries();
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
      return e.id == id && std::find(e.strings.begin(), e.strings.end(), text) != e.strings.end();
    }));
  }

  reg::TempRegistry registry_;
  std::string log_path_;
  std::string vport_;
  std::unique_ptr<sim::CdrwSimulator> unit_;
};

}  // namespace cdrw_test

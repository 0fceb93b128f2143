// What the control's tests share: a registry and event log of the test's own, the control's
// module registered, and, for the tests on the power board, TqPowSO registered with the board
// simulator as a process of its own on a virtual port mapped as COM30. The logical device name
// "Power" is a value of the class key that names the device key "TqPowerDevice".
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "co/control_object.h"
#include "co/power_ctl.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "sim/testing/sim_process.h"

namespace powerctl_test {

namespace pc = platform::com;
namespace reg = platform::registry;
using opos::co::BStr;

inline constexpr const char* kLogicalName = "Power";
inline constexpr const char* kDeviceKey = "TqPowerDevice";

inline std::string ClassKey() { return std::string(opos::kServiceOposKey) + "\\POSPower"; }

inline void SetText(const std::string& key, const std::string& name, const std::string& value) {
  reg::Opened k = reg::local_machine().create(key, reg::kKeyAllAccess);
  ASSERT_TRUE(k) << key;
  ASSERT_EQ(k.key.set_string(name, value), 0u) << key << " " << name;
}

// Runs the thread's messages, the control's events among them, until `done` holds.
inline bool WaitFor(const std::function<bool()>& done, uint32_t timeout_ms = 10000) {
  return opos::co::pump_until(done, timeout_ms);
}

// The events of one sink, in the order they came.
struct Seen {
  std::vector<int32_t> statuses;
  opos::co::PowerCtlEvents handlers() {
    opos::co::PowerCtlEvents e;
    e.status_update = [this](int32_t s) { statuses.push_back(s); };
    return e;
  }
};

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    ASSERT_EQ(pc::register_server(POWERCTL_PATH, false), pc::kOk);
  }
  void TearDown() override { unsetenv("OPOS_EVENTLOG"); }

  reg::TempRegistry registry_;
  std::string log_path_;
};

class BoardTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    ASSERT_EQ(pc::register_server(TQPOWSO_PATH, false), pc::kOk);
    static int n = 0;
    vport_ = "powerctl" + std::to_string(::getpid()) + "_" + std::to_string(++n);
    SetText("SOFTWARE\\OPOS\\Platform\\SerialPorts", "COM30", "vport:" + vport_);
    const std::string device = ClassKey() + "\\" + kDeviceKey;
    SetText(device, "", "OPOS.POSPower.TqPowSO");
    SetText(device, "Port", "COM30");
    SetText(device, "Command_Timeout", "3000");
    SetText(device, "SendReady_Timeout", "1000");
    SetText(device, "SendDone_Timeout", "1000");
    SetText(device, "Statistics", "Memory");
    ASSERT_TRUE(reg::local_machine().create(ClassKey() + "\\TqPOSPower\\Stat", reg::kKeyAllAccess));
    SetText(ClassKey(), kLogicalName, kDeviceKey);
    board_ = std::make_unique<sim::testing::SimProcess>(sim::testing::SimProcess::opos_sim({"powerboard", vport_}));
    ASSERT_TRUE(board_->wait_ready(vport_)) << "the power board simulator";
  }
  void TearDown() override {
    if (board_) {
      EXPECT_EQ(board_->stop(), 0);
    }
    ControlTest::TearDown();
  }
  bool Board(const std::string& command) { return board_->say(command); }

  std::string vport_;
  std::unique_ptr<sim::testing::SimProcess> board_;
};

}  // namespace powerctl_test

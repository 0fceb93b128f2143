// The power control as a container hosts it (co::PowerControl): "DefaultPower" leads to the
// power-supply unit of the power board (its simulator a process of its own) or of the control
// board (its simulator in the test's process); the masked status word as StatusUpdateEvent, the
// event mask, and the warning times written as doubles.
#include "co/power_control.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "opos/opos.h"
#include "opos/power_supply_unit.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "sim/kcb_device.h"
#include "sim/testing/sim_process.h"

namespace {

namespace pc = platform::com;
namespace reg = platform::registry;
using opos::co::PowerControl;

const std::string kClassKey = std::string(opos::kServiceOposKey) + "\\TqPowerSupplyUnit";

void SetText(const std::string& key, const std::string& name, const std::string& value) {
  reg::Opened k = reg::local_machine().create(key, reg::kKeyAllAccess);
  ASSERT_TRUE(k) << key;
  ASSERT_EQ(k.key.set_string(name, value), 0u) << key << " " << name;
}

std::string UniqueVport(const char* what) {
  static int n = 0;
  return std::string(what) + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

class PowerControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    ASSERT_EQ(pc::register_server(POWER_PATH, false), pc::kOk);
  }
  void TearDown() override { unsetenv("OPOS_EVENTLOG"); }

  // "DefaultPower" names the device key `device`, served by `prog_id` on COM`port`.
  void Install(const std::string& device, const std::string& prog_id, const std::string& port,
               const std::string& vport) {
    SetText(std::string(reg_port_map_key), port, "vport:" + vport);
    SetText(kClassKey + "\\" + device, "", prog_id);
    SetText(kClassKey + "\\" + device, "Port", port);
    SetText(kClassKey, "DefaultPower", device);
  }

  // Opens "DefaultPower", claims and enables it; every status event goes to statuses_.
  void Start(PowerControl& power) {
    ASSERT_EQ(power.CreateResult(), pc::kOk);
    power.events().status_update = [this](int32_t s) { statuses_.push_back(s); };
    ASSERT_EQ(power.Open("DefaultPower"), opos::kSuccess);
    ASSERT_EQ(power.ClaimDevice(2000), opos::kSuccess);
    power.SetDeviceEnabled(true);
    ASSERT_TRUE(power.DeviceEnabled());
  }
  bool Saw(int32_t status) {
    return opos::co::pump_until([&] {
      for (int32_t s : statuses_)
        if (s == status) return true;
      return false;
    });
  }

  static constexpr const char* reg_port_map_key = "SOFTWARE\\OPOS\\Platform\\SerialPorts";
  reg::TempRegistry registry_;
  std::string log_path_;
  std::vector<int32_t> statuses_;
};

TEST_F(PowerControlTest, OnThePowerBoardTheMaskedWordAndTheWarningTimes) {
  ASSERT_EQ(pc::register_server(TQPOWSO_PATH, false), pc::kOk);
  const std::string vport = UniqueVport("powerlib");
  // No power-fail warning time: it runs out at once.
  Install("PowerBoardPsu", "OPOS.PSU.TqPowSO", "COM30", vport);
  SetText(kClassKey + "\\PowerBoardPsu", "Command_Timeout", "3000");
  SetText(kClassKey + "\\PowerBoardPsu", "Statistics", "Memory");
  // The library's statistics block, which every device of the module opens.
  ASSERT_TRUE(reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\POSPower\\TqPOSPower\\Stat",
                                          reg::kKeyAllAccess));
  sim::testing::SimProcess board = sim::testing::SimProcess::opos_sim({"powerboard", vport});
  ASSERT_TRUE(board.wait_ready(vport));
  {
    PowerControl power;
    Start(power);
    if (HasFatalFailure()) return;
    EXPECT_EQ(power.EventMask(), 0x0B1C);

    ASSERT_TRUE(board.say("acfail on"));
    EXPECT_TRUE(Saw(opos::psu_status::AcPowerFailure));
    EXPECT_TRUE(Saw(opos::psu_status::AcPowerFailure | opos::psu_status::WarningTimerExpired)) << "the warning ran out";
    EXPECT_EQ(power.PowerStatus(), 0x108);

    power.SetEventMask(0x000C);
    EXPECT_EQ(power.ResultCode(), opos::kSuccess);
    EXPECT_EQ(power.EventMask(), 0x000C);

    struct Row {
      double written;
      int32_t read;
    };
    for (const Row& row : {Row{2.5, 2}, Row{3.5, 4}, Row{7, 7}, Row{0.4, 0}}) {
      power.SetWarningPF(row.written);
      EXPECT_EQ(power.LastError(), pc::kOk) << row.written;
      EXPECT_EQ(power.WarningPF(), row.read) << row.written;
      power.SetWarningBL(row.written);
      EXPECT_EQ(power.WarningBL(), row.read) << row.written;
      power.SetWarningFA(row.written);
      EXPECT_EQ(power.WarningFA(), row.read) << row.written;
    }
    EXPECT_EQ(power.Put(opos::power_control::dispid::WarningPF, opos::co::Variant(int32_t{9})), pc::kOk);
    EXPECT_EQ(power.WarningPF(), 9) << "an integer as it is";
    EXPECT_EQ(power.Put(opos::power_control::dispid::WarningPF, opos::co::Variant(opos::co::BStr(u"5"))),
              pc::kTypeMismatch);
    EXPECT_EQ(power.WarningPF(), 9);
    EXPECT_EQ(power.Put(opos::power_control::dispid::PowerStatus, opos::co::Variant(int32_t{1})), pc::kSetNotSupported);

    EXPECT_EQ(power.SoftPowerOff(10), opos::kIllegal) << "forwarded: nothing powers off";
    EXPECT_EQ(power.Close(), opos::kSuccess);
    EXPECT_EQ(power.State(), opos::kStateClosed);
  }
  EXPECT_EQ(board.stop(), 0);
}

TEST_F(PowerControlTest, OnTheControlBoardTheSameName) {
  ASSERT_EQ(pc::register_server(TQKCBSO_PATH, false), pc::kOk);
  sim::KcbSimulator kcb(UniqueVport("powerlibkcb"));
  ASSERT_EQ(kcb.sim().error(), 0u);
  Install("ControlBoardPsu", "Talmaro.PSU.TqKCBSO.PSU.1", "COM10", kcb.sim().vport_name());
  for (const char* timer :
       {"Fan Alarm Warning Timer (sec)", "Battery Low Warning Timer (sec)", "Power Fail Warning Timer (sec)"})
    SetText(kClassKey + "\\ControlBoardPsu", timer, "285");
  PowerControl power;
  Start(power);
  if (HasFatalFailure()) return;
  kcb.board().ac_fail();
  EXPECT_TRUE(Saw(opos::psu_status::AcPowerFailure));
  EXPECT_EQ(power.PowerStatus() & opos::psu_status::AcPowerFailure, opos::psu_status::AcPowerFailure);
  power.SetWarningPF(120.5);
  EXPECT_EQ(power.WarningPF(), 120) << "half to even";
  kcb.board().ac_return();
  EXPECT_TRUE(Saw(0));
  EXPECT_EQ(power.Close(), opos::kSuccess);
}

TEST_F(PowerControlTest, RegisteredForItsProgIdWithoutADeviceOpenFails) {
  reg::Opened prog_id = reg::classes_root().open("POWERLib.Power\\CLSID", reg::kKeyRead);
  ASSERT_TRUE(prog_id);
  EXPECT_EQ(prog_id.key.query_value("").data.substr(0, 38), opos::power_control::kClsid);
  PowerControl power;
  ASSERT_EQ(power.CreateResult(), pc::kOk);
  EXPECT_EQ(power.Open("DefaultPower"), opos::kNoExist);
  EXPECT_EQ(power.ClaimDevice(10), opos::kClosed);
  EXPECT_EQ(power.State(), opos::kStateClosed);
  EXPECT_EQ(power.PowerStatus(), 0);
}

}  // namespace

// The POSPower tester's model on TqPowSO with the power-board simulator, a process of its own:
// Open (with PowerNotify), Claim, Enable Device, and an AC failure that the event box and the
// event data show as 2002.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "co/control_object.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/serial/port_map.h"
#include "sim/testing/sim_process.h"
#include "tools/testers/PowerTester/power_tester.h"
#include "tools/ui/testing/test_host.h"

namespace {

namespace reg = platform::registry;
using opos::testers::PowerTester;
using opos::ui::Form;
using opos::ui::testing::TestHost;

TEST(PowerTesterOnPowerBoard, AnAcFailureReachesTheEventBoxes) {
  reg::TempRegistry registry;
  ASSERT_EQ(platform::com::register_server(TQPOWSO_PATH, false), platform::com::kOk);
  const std::string vport = "powertester-" + std::to_string(::getpid());
  {
    reg::Opened k =
        reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\POSPower\\TesterPower", reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    ASSERT_EQ(k.key.set_string("", "OPOS.POSPower.TqPowSO"), 0u);
    ASSERT_EQ(k.key.set_string("Port", "COM30"), 0u);
    // The statistics' key, which the Service Object keeps under its own name.
    ASSERT_TRUE(reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\POSPower\\TqPOSPower\\Stat",
                                            reg::kKeyAllAccess));
    reg::Opened map =
        reg::local_machine().create(std::string(platform::serial::RegistryPortMap::kKey), reg::kKeyAllAccess);
    ASSERT_TRUE(map);
    ASSERT_EQ(map.key.set_string("COM30", "vport:" + vport), 0u);
  }
  sim::testing::SimProcess board = sim::testing::SimProcess::opos_sim({"powerboard", vport});
  ASSERT_TRUE(board.wait_ready(vport));
  {
    TestHost host;
    PowerTester t(host);
    host.ExpectModal("Open Device", [](Form& f) {
      f.Type("lstDevs", "TesterPower");
      f.Click("cmdOK");
    });
    t.Click("cmdOpen");
    ASSERT_EQ(t.StatusText(), "Open PSU OK");
    EXPECT_EQ(t.power().PowerNotify(), opos::kPowerNotifyEnabled);
    host.ExpectInput("Input Timeout Value", "1000");
    t.Click("cmdClaim");
    ASSERT_EQ(t.StatusText(), "Claim Power OK");
    t.Click("cmdEnableDev");
    ASSERT_EQ(t.StatusText(), "True");
    ASSERT_TRUE(opos::co::pump_until([&] { return t["txtEventData"].text() == "Data = 2001"; }, 10000))
        << t["txtEventData"].text();
    ASSERT_TRUE(board.say("acfail on"));
    EXPECT_TRUE(opos::co::pump_until([&] { return t["txtEventData"].text() == "Data = 2002"; }, 10000))
        << t["txtEventData"].text();
    EXPECT_EQ(t["txtStatusEvent"].text(), "2001\r\n2002\r\n");
    t.Click("btnPowerSource");
    EXPECT_EQ(t.StatusText(), "4");
    ASSERT_TRUE(board.say("acfail off"));
    EXPECT_TRUE(opos::co::pump_until([&] { return t["txtEventData"].text() == "Data = 2001"; }, 10000));
    host.VerifyDone();
    t.Click("cmdClose");
    EXPECT_EQ(t.StatusText(), "Close PSU OK");
  }
  EXPECT_EQ(board.stop(), 0);
}

}  // namespace

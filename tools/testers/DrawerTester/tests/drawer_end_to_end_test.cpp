// The CashDrawer tester's model on both drawers of the control board (TqKCBSO) with the board's
// simulator on a virtual port: each drawer selected in turn, opened by "Open Drawer" and closed
// on the board, its status texts; WaitForDrawerClose holding the form until the drawer closes;
// the loop test on the default name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "co/control_object.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/serial/port_map.h"
#include "sim/kcb_device.h"
#include "tools/testers/DrawerTester/drawer_tester.h"
#include "tools/ui/testing/test_host.h"

namespace {

namespace reg = platform::registry;
using opos::testers::DrawerTester;
using opos::ui::Form;
using opos::ui::testing::TestHost;

void WriteKey(const std::string& name, const std::string& prog_id) {
  reg::Opened k =
      reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\CashDrawer\\" + name, reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  ASSERT_EQ(k.key.set_string("", prog_id), 0u);
  ASSERT_EQ(k.key.set_string("Port", "COM10"), 0u);
}

bool WaitStatus(DrawerTester& t, const std::string& text) {
  return opos::co::pump_until([&] { return t.StatusText() == text; }, 10000);
}

TEST(DrawerTesterOnControlBoard, BothDrawersInTurnAndTheLoopTest) {
  reg::TempRegistry registry;
  ASSERT_EQ(platform::com::register_server(TQKCBSO_PATH, false), platform::com::kOk);
  const std::string vport = "drawertester-kcb-" + std::to_string(::getpid());
  sim::KcbSimulator kcb(vport);
  ASSERT_EQ(kcb.sim().error(), 0u);
  {
    reg::Opened map =
        reg::local_machine().create(std::string(platform::serial::RegistryPortMap::kKey), reg::kKeyAllAccess);
    ASSERT_TRUE(map);
    ASSERT_EQ(map.key.set_string("COM10", "vport:" + vport), 0u);
  }
  WriteKey("Drawer1", "OPOS.CashDrawer.TqKCBSO.CashDrawer.1");
  WriteKey("Drawer2", "OPOS.CashDrawer.TqKCBSO.CashDrawer.2");

  TestHost host;
  {
    DrawerTester t(host);
    for (int drawer = 1; drawer <= 2; ++drawer) {
      SCOPED_TRACE(drawer);
      const std::string n = std::to_string(drawer);
      if (drawer == 2) {
        host.ExpectMessage(DrawerTester::kSecondDrawerNotice, DrawerTester::kProgram);
        t.Click("chkDrawer2");
      }
      host.ExpectModal("Open Device", [n](Form& f) {
        f.Type("lstDevs", "Drawer" + n);
        f.Click("cmdOK");
      });
      t.Click("Open");
      ASSERT_EQ(t.StatusText(), "Open OPOSCashDrawer" + n + " OK");
      EXPECT_NE(t["txtDevName"].text(), "");
      host.ExpectInput("Input Timeout Value", "3000");
      t.Click("ClaimDevice");
      ASSERT_EQ(t.StatusText(), "ClaimDevice CashDrawer OK");
      t.Click("SetDeviceEnabled");
      ASSERT_EQ(t.StatusText(), "True");
      t.Click("OpenDrawer");
      EXPECT_EQ(t.StatusText(), "OPOSCashDrawer" + n + " is Open");
      EXPECT_EQ(t["OpenText"].text(), "True");
      EXPECT_TRUE(WaitStatus(t, "Status Update Event Data: CD" + n + " is Open, Return = 1")) << t.StatusText();
      kcb.board().close_drawer(drawer - 1);
      EXPECT_TRUE(WaitStatus(t, "Status Update Event Data: CD" + n + " is Closed, Return = 0")) << t.StatusText();
      EXPECT_EQ(t["OpenText"].text(), "False");
    }

    // The second drawer closes by itself a while after it opened: WaitForDrawerClose holds the
    // form until then.
    kcb.board().set_drawer_close_after_open(300);
    t.Click("OpenDrawer");
    ASSERT_EQ(t.StatusText(), "OPOSCashDrawer2 is Open");
    host.ExpectInput("Enter BeepTimeout (In ms) ", " 5000");
    t.Click("WaitForDrawerClose");
    EXPECT_EQ(t.StatusText(), "CashDrawer Closed");
    EXPECT_FALSE(kcb.board().drawer_open(1));
    EXPECT_EQ(t["OpenText"].text(), "False");

    // The loop test opens the default name, here the second drawer, on the selected control.
    {
      reg::Opened k =
          reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\CashDrawer", reg::kKeyAllAccess);
      ASSERT_TRUE(k);
      ASSERT_EQ(k.key.set_string(DrawerTester::kDefaultDevice, "Drawer2"), 0u);
    }
    t.Click("Close");
    EXPECT_EQ(t.StatusText(), "Close OPOSCashDrawer2 OK");
    t.Status("");
    t.Click("cmdLoopTest");
    EXPECT_EQ(t.StatusText(), "OPEN OK, Count=2");
    EXPECT_EQ(t.drawer2().State(), opos::kStateClosed);
    host.VerifyDone();
    t.drawer1().Close();
  }
  kcb.board().stop();
}

}  // namespace

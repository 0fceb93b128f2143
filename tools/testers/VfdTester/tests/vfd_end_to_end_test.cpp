// The LineDisplay tester's model on displays of the package: DKLOPOSLD against the DKL display
// simulator (the two windows of TQ APPSim 1 on its rows) and TqVFDSO against the serial
// VFD's simulator ("Display Text Normal" on its first row), each on a virtual port the test maps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "co/control_object.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/serial/port_map.h"
#include "sim/dkl_display.h"
#include "sim/vfd_device.h"
#include "tools/testers/VfdTester/vfd_tester.h"
#include "tools/ui/testing/test_host.h"

namespace {

namespace reg = platform::registry;
using opos::testers::VfdTester;
using opos::ui::Form;
using opos::ui::testing::TestHost;
using namespace std::chrono_literals;

void WriteKey(const std::string& name, const std::vector<std::pair<std::string, std::string>>& values) {
  reg::Opened k =
      reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\LineDisplay\\" + name, reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  for (const auto& [n, v] : values) ASSERT_EQ(k.key.set_string(n, v), 0u);
}

void MapPort(const std::string& port, const std::string& vport) {
  reg::Opened map =
      reg::local_machine().create(std::string(platform::serial::RegistryPortMap::kKey), reg::kKeyAllAccess);
  ASSERT_TRUE(map);
  ASSERT_EQ(map.key.set_string(port, "vport:" + vport), 0u);
}

// Opens `name` through the tester's picker, typed.
void OpenTyped(TestHost& host, VfdTester& t, const std::string& name) {
  host.ExpectModal("Open Device", [name](Form& f) {
    f.Type("lstDevs", name);
    f.Click("cmdOK");
  });
  t.Click("Open");
}

TEST(VfdTesterOnDklDisplay, TqAppSimOneShowsBothWindowsOnTheDisplaysRows) {
  reg::TempRegistry registry;
  const std::string vport = "vfdtester-dkl-" + std::to_string(::getpid());
  sim::DklDisplaySimulator display(vport);
  ASSERT_EQ(display.sim().error(), 0u);
  ASSERT_EQ(platform::com::register_server(DKLOPOSLD_PATH, false), platform::com::kOk);
  WriteKey(VfdTester::kDefaultDevice, {{"", "DKLOPOSLD.so.1"}, {"PortNumber", "3"}, {"Baudrate", "9600"}});
  MapPort("COM3", vport);
  platform::clock::ScaledClock fast(20.0, platform::clock::tick_count());
  platform::clock::set_clock(&fast);
  {
    TestHost host;
    VfdTester t(host);
    t["txtAPPLSimNo"].SetText("1");
    t.Click("APPSim2");
    EXPECT_EQ(t.StatusText(), "Write Line 2 OK");
    // DKLOPOSLD starts a left marquee only on a window wider than its viewport: these windows are
    // 20 wide in 20-wide viewports, so the marquee is refused and the texts written under init
    // wait in their windows until a refresh shows them.
    EXPECT_EQ(t["txtResultCode"].text(), "111");
    for (const char* window : {"1", "2"}) {
      host.ExpectInput("Enter Current Window (0 - 999)", window);
      t.Click("RefreshWindow");
      EXPECT_EQ(t.StatusText(), "Refresh Window VFD OK");
    }
    const bool both = display.display().wait_screen(
        [](const sim::DklScreen& s) {
          return s.rows[0] == "Window1ABCDEFGHIJKLM" && s.rows[1] == "Window2ABCDEFGHIJKLM";
        },
        20s);
    EXPECT_TRUE(both) << "row 0: " << display.display().row_text(0) << ", row 1: " << display.display().row_text(1);
    t.line_display().Close();
  }
  platform::clock::set_clock(nullptr);
}

TEST(VfdTesterOnSerialVfd, DisplayTextNormalReachesTheDisplay) {
  reg::TempRegistry registry;
  const std::string vport = "vfdtester-vfd-" + std::to_string(::getpid());
  sim::VfdSimulator vfd(vport);
  ASSERT_EQ(vfd.sim().error(), 0u);
  ASSERT_EQ(platform::com::register_server(TQVFDSO_PATH, false), platform::com::kOk);
  WriteKey("CustomerDisplay", {{"", "OPOS.LINEDISPLAY.tqvfdso.vq40.1"}, {"Port", "COM6"}});
  MapPort("COM6", vport);
  TestHost host;
  VfdTester t(host);
  OpenTyped(host, t, "CustomerDisplay");
  ASSERT_EQ(t.StatusText(), "Open VFD OK");
  EXPECT_NE(t["txtDevName"].text(), "");
  host.ExpectInput("Input Timeout Value", "3000");
  t.Click("ClaimDevice");
  ASSERT_EQ(t.StatusText(), "ClaimDevice VFD OK");
  t.Click("DeviceEnabledOn");
  ASSERT_EQ(t.StatusText(), "True");
  host.ExpectInput("Enter Text String ", "Hello tester");
  t.Click("WriteLine1");
  EXPECT_EQ(t.StatusText(), "Write Line 1 OK");
  EXPECT_TRUE(vfd.display().wait_screen(
      [](const sim::VfdScreen& s) { return !s.text.empty() && s.text[0].rfind("Hello tester", 0) == 0; }, 10s))
      << "row 1: " << vfd.display().row_text(0);
  t.Click("Close");
  EXPECT_EQ(t.StatusText(), "Close VFD OK");
}

}  // namespace

// The main job's sections of the MSR, CashDrawer and POSPower testers: each tester's form model,
// headless, its operator's answers from a script. The MSR tester reads a card swiped on the
// simulated PS/2 keyboard (a process of its own) and shows its track boxes; the drawer tester
// opens the control board's second drawer; the POSPower tester shows an AC failure of the
// power-board simulator (a process of its own).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "co/control_object.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "sim/kcb_device.h"
#include "sim/testing/sim_process.h"
#include "tools/demo/demo_support.h"
#include "tools/testers/DrawerTester/drawer_tester.h"
#include "tools/testers/MsrTester/msr_tester.h"
#include "tools/testers/PowerTester/power_tester.h"
#include "tools/ui/host.h"

namespace {

using namespace opos::demo;

// Answers the device picker with `name`, typed.
void pick(opos::ui::ScriptedHost& host, const std::string& name) {
  host.ExpectModal("Open Device", [name](opos::ui::Form& picker) {
    picker.Type("lstDevs", name);
    picker.Click("cmdOK");
  });
}

template <class T>
bool step(T& tester, const char* button, const char* caption, const std::string& expected) {
  tester.Click(button);
  return say(tester.StatusText() == expected, std::string("\"") + caption + "\": " + tester.StatusText());
}

void smoke_msr_tester() {
  std::printf("Testers: MsrTester's form, headless, against TQMSRSO on the simulated PS/2 POS keyboard\n");
  if (!say(platform::com::succeeded(platform::com::register_server(TQMSRSO_PATH, false)),
           "registered the Service Object module"))
    return;
  const std::string key = device_key("MSR", "DemoTesterMSR");
  say(set_text(key, "", "OPOS.MSR.tqmsrso.tqkbd.1") && set_text(key, "MSRType", "ISO12") &&
          set_text(key, "KeyboardType", "50") && set_text(key, "FirmwareVersion", "150"),
      "installed the logical device \"DemoTesterMSR\"");
  sim::testing::SimProcess keyboard = sim::testing::SimProcess::opos_sim({"keyboard"});
  if (!say(keyboard.wait_ready("keyboard"), "started the POS keyboard simulator, a process of its own")) return;

  opos::ui::ScriptedHost host;
  host.set_on_unexpected([](const std::string& what) { say(false, "MsrTester: " + what); });
  opos::testers::MsrTester tester(host);
  pick(host, "DemoTesterMSR");
  host.ExpectInput("Input Timeout Value", "3000");
  if (!step(tester, "Open", "Open ", "Open MSR OK") ||
      !step(tester, "ClaimDevice", "ClaimDevice", "ClaimDevice MSR OK"))
    return;
  say(keyboard.say("reading?") && keyboard.next_line() == "reading yes", "its keyboard hook reads the keyboard");
  step(tester, "DeviceEnabled", "DevEnable ON/OFF", "True");
  step(tester, "DataEventEnabled", "DataEvent ON/OFF", "True");
  const std::string track1 = "B4111111111111111^DOE/JOHN^2512101", track2 = "4111111111111111=2512101";
  const bool swiped =
      keyboard.say("swipe 1=" + track1 + " 2=" + track2) && keyboard.next_line().rfind("swiped ", 0) == 0;
  const bool read = swiped && opos::co::pump_until([&] { return !tester["txtTrack2"].text().empty(); }, 10000) &&
                    tester["txtTrack1"].text() == track1 && tester["txtTrack2"].text() == track2;
  say(read, "swiped a card on the keyboard: " + tester.StatusText());
  for (const char* box : {"txtTrack1", "txtTrack2", "txtTrack3", "txtTrack4"})
    std::printf("      %s |%s|\n", box, tester[box].text().c_str());
  step(tester, "DeviceEnabled", "DevEnable ON/OFF", "False");
  step(tester, "ReleaseDevice", "ReleasDevice", "ReleaseDevice MSR OK");
  step(tester, "Close", "Close", "Close MSR OK");
  say(host.pending().empty(), "the tester asked for every answer the script gave");
  say(keyboard.stop() == 0, "stopped the POS keyboard simulator");
}

void smoke_power_tester() {
  std::printf("Testers: PowerTester's form, headless, against TqPowSO on the power-board simulator\n");
  if (!say(platform::com::succeeded(platform::com::register_server(TQPOWSO_PATH, false)),
           "registered the Service Object module"))
    return;
  const std::string vport = "demo-tester-pow-" + std::to_string(getpid());
  say(install("POSPower", "DemoTesterPower", "OPOS.POSPower.TqPowSO", "COM31") && map_port("COM31", vport) &&
          static_cast<bool>(platform::registry::local_machine().create(device_key("POSPower", "TqPOSPower") + "\\Stat",
                                                                       platform::registry::kKeyAllAccess)),
      "installed the logical device \"DemoTesterPower\" on COM31");
  sim::testing::SimProcess board = sim::testing::SimProcess::opos_sim({"powerboard", vport});
  if (!say(board.wait_ready(vport), "started the power board simulator, a process of its own")) return;

  opos::ui::ScriptedHost host;
  host.set_on_unexpected([](const std::string& what) { say(false, "PowerTester: " + what); });
  opos::testers::PowerTester tester(host);
  pick(host, "DemoTesterPower");
  host.ExpectInput("Input Timeout Value", "1000");
  if (!step(tester, "cmdOpen", "Open", "Open PSU OK")) return;
  step(tester, "cmdClaim", "Claim", "Claim Power OK");
  step(tester, "cmdEnableDev", "Enable Device", "True");
  const auto event_data = [&](const std::string& text) {
    return opos::co::pump_until([&] { return tester["txtEventData"].text() == text; }, 10000);
  };
  say(event_data("Data = 2001"), "enabled with PowerNotify (Open wrote it): \"Data = 2001\"");
  // The event box, one value a line.
  const auto listed = [&] {
    std::string lines = tester["txtStatusEvent"].text();
    for (std::size_t at; (at = lines.find("\r\n")) != std::string::npos;) lines.replace(at, 2, " ");
    return lines;
  };
  const bool failed = board.say("acfail on") && event_data("Data = 2002");
  say(failed, "the board reported an AC failure: \"EventStatus\" reads \"" + tester["txtEventData"].text() +
                  "\", the event box lists " + listed());
  const bool back = board.say("acfail off") && event_data("Data = 2001");
  say(back, "the AC came back: the event box lists " + listed());
  step(tester, "cmdClose", "Close", "Close PSU OK");
  say(host.pending().empty(), "the tester asked for every answer the script gave");
  say(board.stop() == 0, "stopped the power board simulator");
}

void smoke_drawer_tester() {
  std::printf(
      "Testers: DrawerTester's form, headless, against TqKCBSO's second drawer on the control board simulator\n");
  if (!say(platform::com::succeeded(platform::com::register_server(TQKCBSO_PATH, false)),
           "registered the Service Object module"))
    return;
  const std::string vport = "demo-tester-kcb-" + std::to_string(getpid());
  say(install("CashDrawer", "DemoTesterDrawer2", "OPOS.CashDrawer.TqKCBSO.CashDrawer.2", "COM32") &&
          map_port("COM32", vport),
      "installed the logical device \"DemoTesterDrawer2\" on COM32");
  sim::KcbSimulator kcb(vport);
  if (!say(kcb.sim().error() == 0, "started the control board simulator on COM32")) return;
  {
    opos::ui::ScriptedHost host;
    host.set_on_unexpected([](const std::string& what) { say(false, "DrawerTester: " + what); });
    opos::testers::DrawerTester tester(host);
    host.ExpectMessage(opos::testers::DrawerTester::kSecondDrawerNotice, opos::testers::DrawerTester::kProgram);
    tester.Click("chkDrawer2");
    say(host.pending().empty(), "ticked \"CashDrawer2\": the second-drawer notice showed");
    pick(host, "DemoTesterDrawer2");
    host.ExpectInput("Input Timeout Value", "3000");
    if (!step(tester, "Open", "Open ", "Open OPOSCashDrawer2 OK")) return;
    step(tester, "ClaimDevice", "ClaimDevice", "ClaimDevice CashDrawer OK");
    step(tester, "SetDeviceEnabled", "Enable Device", "True");
    step(tester, "OpenDrawer", "Open Drawer", "OPOSCashDrawer2 is Open");
    const auto status = [&](const std::string& text) {
      return opos::co::pump_until([&] { return tester.StatusText() == text; }, 10000);
    };
    const bool opened = status("Status Update Event Data: CD2 is Open, Return = 1") && kcb.board().drawer_open(1);
    say(opened,
        "the board's second drawer is open: " + tester.StatusText() + ", DrawerOpen " + tester["OpenText"].text());
    kcb.board().close_drawer(1);
    const bool closed = status("Status Update Event Data: CD2 is Closed, Return = 0");
    say(closed, "closed it on the board: " + tester.StatusText() + ", DrawerOpen " + tester["OpenText"].text());
    step(tester, "ReleaseDevice", "ReleaseDevice", "ReleaseDevice CashDrawer OK");
    step(tester, "Close", "Close", "Close OPOSCashDrawer2 OK");
    say(host.pending().empty(), "the tester asked for every answer the script gave");
  }
  kcb.board().stop();
}

OPOS_DEMO_SECTION(915, smoke_msr_tester);
OPOS_DEMO_SECTION(920, smoke_power_tester);
// Last of the three: registering the control board's module takes the power-supply class over.
OPOS_DEMO_SECTION(930, smoke_drawer_tester);

}  // namespace

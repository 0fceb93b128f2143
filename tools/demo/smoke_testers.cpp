// The main job's section of the device testers: the LineDisplay tester's form model, headless,
// against DKLOPOSLD and the DKL display simulator in a process of its own. The operator's answers
// come from a script: Open through the device picker with a logical device name, ClaimDevice,
// Enable Device and "Display Text Normal"; each status text the tester shows is printed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "sim/testing/sim_process.h"
#include "tools/demo/demo_support.h"
#include "tools/testers/VfdTester/vfd_tester.h"
#include "tools/ui/host.h"

namespace {

using namespace opos::demo;

// Reads the simulator's lines until row `row` shows `text` (padded to 20).
bool wait_row(sim::testing::SimProcess& display, int row, const std::string& text) {
  const std::string wanted = "row " + std::to_string(row) + " |" + text + std::string(20 - text.size(), ' ') + "|";
  for (int i = 0; i < 200; ++i) {
    const std::string line = display.next_line(std::chrono::seconds(5));
    if (line.empty()) return false;
    if (line == wanted) return true;
  }
  return false;
}

void smoke_testers() {
  std::printf("Testers: VfdTester's form, headless, against DKLOPOSLD and the DKL display simulator\n");
  if (!say(platform::com::succeeded(platform::com::register_server(DKLOPOSLD_PATH, false)),
           "registered the Service Object module"))
    return;
  const std::string vport = "demo-tester-display-" + std::to_string(getpid());
  const std::string key = device_key("LineDisplay", "DemoTesterDisplay");
  say(set_text(key, "", "DKLOPOSLD.so.1") && set_text(key, "PortNumber", "6") && map_port("COM6", vport) &&
          set_text(std::string(opos::kServiceOposKey) + "\\LineDisplay", "FrontDisplay", "DemoTesterDisplay"),
      "installed the device \"DemoTesterDisplay\" on COM6, and the logical name \"FrontDisplay\" for it");
  sim::testing::SimProcess display = sim::testing::SimProcess::opos_sim({"dkl-display", "vport:" + vport, "--show"});
  if (!say(display.wait_ready(vport), "started the display simulator, a process of its own, showing its rows")) return;

  opos::ui::ScriptedHost host;
  host.set_on_unexpected([](const std::string& what) { say(false, "VfdTester: " + what); });
  opos::testers::VfdTester tester(host);
  std::string listed;
  host.ExpectModal("Open Device", [&](opos::ui::Form& picker) {
    const int entry = picker["lstDevs"].FindPrefix("FrontDisplay");
    listed = entry >= 0 ? picker["lstDevs"].items()[static_cast<std::size_t>(entry)].text : "";
    picker.Choose("lstDevs", entry);
    picker.Click("cmdOK");
  });
  host.ExpectInput("Input Timeout Value", "1000");
  host.ExpectInput("Enter Text String ", "Hello from VfdTester");
  const auto step = [&](const char* button, const char* caption, const std::string& expected) {
    tester.Click(button);
    return say(tester.StatusText() == expected, std::string("\"") + caption + "\": " + tester.StatusText());
  };
  const bool opened = step("Open", "Open ", "Open VFD OK");
  say(opened && listed == "FrontDisplay  = DemoTesterDisplay",
      "the picker listed \"" + listed + "\", picked; the Control Object opened the device key it names, " + "version " +
          tester["txtSOVersion"].text());
  step("ClaimDevice", "ClaimDevice", "ClaimDevice VFD OK");
  step("DeviceEnabledOn", "Enable Device", "True");
  const bool written = step("WriteLine1", "Display Text Normal", "Write Line 1 OK");
  say(written && wait_row(display, 1, "Hello from VfdTester"),
      "the display's first row shows \"Hello from VfdTester\"");
  say(host.pending().empty(), "the tester asked for every answer the script gave");
  tester.line_display().Close();
  say(display.stop() == 0, "stopped the display simulator");
}

OPOS_DEMO_SECTION(900, smoke_testers);

}  // namespace

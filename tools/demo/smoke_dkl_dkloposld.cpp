// The main job's section of the DKL line display: the device key written by the line display setup
// program, DKLOPOSLD against the DKL display simulator in a process of its own, which prints its
// rows as they change.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "co/line_display.h"
#include "dkl/DKLOPOSLDSetup/line_display_setup.h"
#include "opos/line_display.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "sim/testing/sim_process.h"
#include "tools/demo/demo_support.h"
#include "tools/ui/host.h"

namespace {

using namespace opos::demo;

opos::co::BStr W(const std::string& s) { return opos::co::BStr(s.begin(), s.end()); }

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

void smoke_dkl_line_display() {
  std::printf("LineDisplay: DKLOPOSLD against the DKL customer display simulator\n");
  if (!say(platform::com::succeeded(platform::com::register_server(DKLOPOSLD_PATH, false)),
           "registered the Service Object module"))
    return;
  const std::string vport = "demo-dkl-display-" + std::to_string(getpid());
  // The key as the line display setup program writes it for COM5 at 9600 baud, through its
  // dialog's model without a window.
  opos::ui::ScriptedHost host;
  host.set_on_unexpected([](const std::string& what) { say(false, "DKLOPOSLDSetup: " + what); });
  dkl::LineDisplaySetup setup(host);
  setup.Load();
  setup.Choose(dkl::LineDisplaySetup::kPorts, setup[dkl::LineDisplaySetup::kPorts].FindExact("COM5"));
  setup.Choose(dkl::LineDisplaySetup::kBaudrates, setup[dkl::LineDisplaySetup::kBaudrates].FindExact("9600"));
  setup.Type(dkl::LineDisplaySetup::kNames, "DemoDklDisplay");
  setup.Click(dkl::LineDisplaySetup::kAdd);
  say(setup[dkl::LineDisplaySetup::kNames].FindExact("DemoDklDisplay") >= 0,
      "DKLOPOSLDSetup added the logical device \"DemoDklDisplay\" on COM5, writing:");
  say(print_values(device_key("LineDisplay", "DemoDklDisplay")) == 6 && map_port("COM5", vport),
      "6 values, PortNumber \"5\"; COM5 maps to the simulator's virtual port");
  sim::testing::SimProcess display = sim::testing::SimProcess::opos_sim({"dkl-display", "vport:" + vport, "--show"});
  if (!say(display.wait_ready(vport), "started the display simulator, a process of its own, showing its rows")) return;

  opos::co::LineDisplay ld;
  if (!say(ld.Open("DemoDklDisplay") == opos::kSuccess, "opened it through the LineDisplay Control Object")) return;
  say(ld.ClaimDevice(1000) == opos::kSuccess, "claimed it: the display was reset and cleared");
  ld.SetDeviceEnabled(true);
  say(ld.DeviceEnabled(), "enabled it");
  say(ld.DisplayText(W("Thank you           Total 12.34"), 0) == opos::kSuccess && wait_row(display, 1, "Thank you") &&
          wait_row(display, 2, "Total 12.34"),
      "displayed two lines: \"Thank you\" and \"Total 12.34\"");

  const std::string text = "Fresh bread daily -- open from 7 to 19 ";
  say(ld.CreateWindow(0, 0, 1, 20, 1, 40) == opos::kSuccess && ld.DisplayText(W(text), 0) == opos::kSuccess,
      "made a one-row window 40 wide behind a 20-wide viewport and filled it");
  ld.SetMarqueeUnitWait(60);
  ld.SetMarqueeRepeatWait(300);
  ld.SetMarqueeType(opos::disp::kMarqueeLeft);
  say(ld.ResultCode() == opos::kSuccess, "started a left marquee");
  std::vector<std::string> frames;
  for (int i = 0; i < 200 && frames.size() < 25; ++i) {
    const std::string line = display.next_line(std::chrono::seconds(5));
    if (line.empty()) break;
    if (line.rfind("row 1 |", 0) == 0 && (frames.empty() || frames.back() != line)) frames.push_back(line);
  }
  for (std::size_t i = 5; i < frames.size(); i += 5) std::printf("         %s\n", frames[i].c_str());
  say(frames.size() >= 25, "the row moves to the left, one column a step");
  ld.SetMarqueeType(opos::disp::kMarqueeInit);
  say(ld.ResultCode() == opos::kSuccess, "MarqueeType 5 ended the marquee");
  say(ld.Close() == opos::kSuccess, "closed it");
  say(display.stop() == 0, "stopped the display simulator");
}

OPOS_DEMO_SECTION(820, smoke_dkl_line_display);

}  // namespace

// Main job section "LineDisplay: TqEVFDSO": the PnP LineDisplay on a USB display played by the
// simulator in a process of its own: claim and enable with the bring-up on the wire, a brightness
// change, two lines of text, a window whose left marquee walks its text in, the cable pulled and
// put back (StatusUpdate 2004, then 2001 with the same text on the display again), and the
// FirmwareRevision that RetrieveStatistics read from the display.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "co/line_display.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "sim/testing/sim_process.h"
#include "tools/demo/demo_support.h"

namespace {

using opos::demo::say;

constexpr const char* kDevice = "DemoEvfd";
constexpr const char* kPort = "COM37";

// One command to the simulator and its answer.
std::string Ask(sim::testing::SimProcess& display, const std::string& command) {
  return display.say(command) ? display.next_line(std::chrono::seconds(20)) : "";
}

bool Came(const std::vector<int32_t>& statuses, int32_t status) {
  return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

void run() {
  std::printf("LineDisplay: TqEVFDSO against the USB display simulator (a process of its own)\n");
  if (!say(platform::com::succeeded(platform::com::register_server(TQEVFDSO_PATH, false)), "TqEVFDSO is registered"))
    return;
  const std::string vport = "demo-evfd-" + std::to_string(getpid());
  const std::string key = opos::demo::device_key("LineDisplay", kDevice);
  const bool installed =
      opos::demo::install("LineDisplay", kDevice, "OPOS.LineDisplay.TqEVFDSO.1", std::string("\\\\.\\") + kPort) &&
      opos::demo::set_text(key, "PortType", "USB_VCOM") && opos::demo::set_text(key, "MaxWindows", "1") &&
      opos::demo::set_text(key, "MarqueeRefreshInterval", "50") &&
      opos::demo::set_text(key + "\\Stat", "UnifiedPOSVersion", "1.9") && opos::demo::map_port(kPort, vport);
  if (!say(installed, std::string("DemoEvfd is installed on ") + kPort + ", a USB virtual COM port")) return;
  sim::testing::SimProcess display = sim::testing::SimProcess::opos_sim({"evfd", kPort, "--usb"});
  if (!say(display.wait_ready(vport), "opos-sim evfd plays the display")) return;

  std::vector<int32_t> statuses;
  opos::co::LineDisplay ld;
  ld.events().status_update = [&](int32_t s) { statuses.push_back(s); };
  if (!say(ld.Open(kDevice) == opos::kSuccess && ld.ClaimDevice(3000) == opos::kSuccess, "opened and claimed")) return;
  const std::string bring_up = Ask(display, "wait-bytes 66");
  say(bring_up.rfind("bytes 1B5C3F4C4435", 0) == 0, "the bring-up: brightness, both rows, the descriptors");
  std::printf("         %s\n", bring_up.c_str());
  ld.SetPowerNotify(opos::kPowerNotifyEnabled);
  ld.SetDeviceEnabled(true);
  opos::co::pump_until([&] { return Came(statuses, opos::kPowerOnline); }, 5000);
  say(ld.DeviceEnabled() && Came(statuses, opos::kPowerOnline), "enabled: StatusUpdate 2001");
  ld.SetDeviceBrightness(40);
  say(ld.ResultCode() == opos::kSuccess && Ask(display, "wait-brightness 2") == "brightness ok",
      "DeviceBrightness 40: the display dims to step 2");

  const std::string line1 = "Welcome to Orvanta  ", line2 = "Total         12.34 ";
  ld.DisplayText(opos::co::BStr(line1.begin(), line1.end()) + u"\n" + opos::co::BStr(line2.begin(), line2.end()), 0);
  say(Ask(display, "wait-row 1 " + line1) == "row ok" && Ask(display, "wait-row 2 " + line2) == "row ok",
      "two lines of text: \"" + line1 + "\" / \"" + line2 + "\"");
  const std::string thanks = "Thank you for shopping at Orvanta!   ";  // 37 characters in a 1 x 40 window
  const bool window = ld.CreateWindow(1, 0, 1, 20, 1, 40) == opos::kSuccess;
  ld.SetMarqueeType(5);
  ld.DisplayText(opos::co::BStr(thanks.begin(), thanks.end()), 0);
  ld.SetMarqueeUnitWait(60);
  ld.SetMarqueeRepeatWait(60000);
  ld.SetMarqueeType(3);
  const std::string walked_in = std::string(thanks + "   ").substr(20);
  say(window && ld.ResultCode() == opos::kSuccess && Ask(display, "wait-row 2 " + walked_in) == "row ok",
      "a window on row 2 whose left marquee walks \"Thank you ...\" in");

  statuses.clear();
  Ask(display, "unplug");
  opos::co::pump_until([&] { return Came(statuses, opos::kPowerOffOffline); }, 10000);
  say(Came(statuses, opos::kPowerOffOffline) && ld.PowerState() == opos::kPowerOffOffline,
      "the cable is pulled: StatusUpdate 2004");
  Ask(display, "clear");
  Ask(display, "replug");
  opos::co::pump_until([&] { return Came(statuses, opos::kPowerOnline); }, 10000);
  say(Came(statuses, opos::kPowerOnline), "the cable is put back: StatusUpdate 2001 after the display stayed 1.5 s");
  say(Ask(display, "wait-row 1 " + line1) == "row ok" && Ask(display, "wait-row 2 " + walked_in) == "row ok",
      "the display is restored: the same text on both rows");
  opos::co::BStr statistics = u"FirmwareRevision";
  const bool retrieved = ld.RetrieveStatistics(&statistics) == opos::kSuccess;
  const std::string document = opos::demo::text(statistics);
  const std::size_t at = document.find("<FirmwareRevision>");
  const std::string firmware =
      at == std::string::npos ? "" : document.substr(at + 18, document.find('<', at + 18) - at - 18);
  say(retrieved && !firmware.empty(), "RetrieveStatistics read FirmwareRevision " + firmware + " from the display");
  say(ld.Close() == opos::kSuccess, "closed");
  display.stop();
}

OPOS_DEMO_SECTION(300, run);

}  // namespace

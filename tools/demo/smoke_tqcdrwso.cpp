// The main job's section for the serial CashDrawer: both drawers of one unit opened from two
// processes of the job, the first one owning the port and the other listening, against the drawer
// unit simulator in a process of its own; a drawer opened, waited for with beeps until the
// simulator shuts it, and its count read in the other process.
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "co/cash_drawer.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/sound/sound.h"
#include "sim/testing/sim_process.h"
#include "tools/demo/demo_support.h"

namespace {

using namespace opos::demo;

bool install_drawer(const std::string& name, const char* drawer_no) {
  const std::string key = device_key("CashDrawer", name);
  return install("CashDrawer", name, "OPOS.CashDrawer.TqCDrwSO.1", "COM13") && set_text(key, "DrawerNo", drawer_no) &&
         set_text(key, "DetectDelay_Time", "0") &&
         static_cast<bool>(
             platform::registry::local_machine().create(key + "\\Stat", platform::registry::kKeyAllAccess));
}

bool answered(sim::testing::SimProcess& process, const std::string& command, const std::string& answer) {
  return process.say(command) && process.next_line() == answer;
}

void smoke_tqcdrwso() {
  std::printf("CashDrawer: TQCDRWSO, two drawers of one serial drawer unit on COM13, from two processes\n");
  if (!say(platform::com::succeeded(platform::com::register_server(TQCDRWSO_PATH, false)),
           "registered the Service Object module"))
    return;
  const std::string vport = "demo-cdrw-" + std::to_string(getpid());
  say(install_drawer("DemoCdrw1", "1") && install_drawer("DemoCdrw2", "2") && map_port("COM13", vport),
      "installed the logical devices \"DemoCdrw1\" (drawer 1) and \"DemoCdrw2\" (drawer 2) on COM13");
  sim::testing::SimProcess unit = sim::testing::SimProcess::opos_sim({"cdrw", vport});
  if (!say(unit.wait_ready(vport), "the drawer unit simulator runs as a process of its own on COM13")) return;

  opos::co::CashDrawer here;
  std::vector<int32_t> statuses;
  here.events().status_update = [&](int32_t s) { statuses.push_back(s); };
  if (!say(here.Open("DemoCdrw1") == opos::kSuccess, "opened \"DemoCdrw1\" in this process")) return;
  here.SetDeviceEnabled(true);
  say(here.DeviceEnabled(), "enabled it");
  const auto held =
      platform::serial::open_port("COM13", platform::serial::kGenericRead | platform::serial::kGenericWrite, 0);
  say(!held && held.error == platform::serial::kErrorSharingViolation,
      "the first opened owns the port: COM13 is held open");

  sim::testing::SimProcess peer(CDRW_PEER_PROGRAM, {});
  say(peer.started() && answered(peer, "open DemoCdrw2", "opened 0") && answered(peer, "enable", "enabled 0"),
      "opened and enabled \"DemoCdrw2\" in a second process, which listens to the owner");
  say(unit.say("open 2") && answered(peer, "wait-status 1", "status 1"),
      "the simulator opened drawer 2: the second process's enabled object received StatusUpdate 1");
  say(here.DrawerOpened() == false && statuses.empty(), "drawer 1 in this process stayed shut, with no event");

  std::vector<std::pair<uint32_t, uint32_t>> tones;
  platform::sound::set_sink([&](uint32_t frequency, uint32_t duration) { tones.emplace_back(frequency, duration); });
  // The simulator has taken the autoclose before the open comes: else the drawer stays open and
  // WaitForDrawerClose, which waits as long as it takes, never returns.
  say(unit.say("autoclose 1000") && answered(unit, "ping", "pong") && here.OpenDrawer() == opos::kSuccess &&
          here.DrawerOpened(),
      "OpenDrawer opened drawer 1: DrawerOpened is TRUE");
  const int32_t waited = here.WaitForDrawerClose(200, 1000, 50, 3000);
  platform::sound::set_sink({});
  const bool one_beep =
      tones.size() == 2 && tones[0] == std::make_pair(1000u, 50u) && tones[1] == std::make_pair(0u, 0u);
  say(waited == opos::kSuccess && one_beep && !here.DrawerOpened(),
      "WaitForDrawerClose beeped once (1000 Hz, 50 ms) until the simulator shut the drawer a moment later");
  const std::string counted = [&] {
    if (!peer.say("statistics DemoCdrw1 DrawerGoodOpenCount")) return std::string();
    return peer.next_line();
  }();
  say(counted == "statistics 0 1", "the second process read DrawerGoodOpenCount 1 of \"DemoCdrw1\" (" + counted + ")");
  say(peer.say("quit") && peer.wait() == 0, "the second process closed its drawer");
  say(here.Close() == opos::kSuccess, "closed \"DemoCdrw1\"");
  say(unit.stop() == 0, "stopped the simulator");
}

OPOS_DEMO_SECTION(100, smoke_tqcdrwso);

}  // namespace

// The main job's section of the Super-I/O cash drawer: the device key written by the cash-drawer
// setup program, BRNIT8XCD on the port-I/O kit, against the board simulator in a process of its own.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "co/cash_drawer.h"
#include "dkl/DKLOPOSCDSetup/cash_drawer_setup.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/sound/sound.h"
#include "sim/testing/sim_process.h"
#include "tools/demo/demo_support.h"
#include "tools/ui/host.h"

namespace {

using namespace opos::demo;

void smoke_dkl_cash_drawer() {
  std::printf("CashDrawer: BRNIT8XCD on the port-I/O kit against the Super-I/O board simulator\n");
  if (!say(platform::com::succeeded(platform::com::register_server(BRNIT8XCD_PATH, false)),
           "registered the Service Object module"))
    return;
  // The key as the cash-drawer setup program writes it for the VRQ board, through its dialog's
  // model without a window.
  opos::ui::ScriptedHost host;
  host.set_on_unexpected([](const std::string& what) { say(false, "DKLOPOSCDSetup: " + what); });
  dkl::CashDrawerSetup setup(host);
  setup.Load();
  setup.Choose(dkl::CashDrawerSetup::kModels, setup[dkl::CashDrawerSetup::kModels].FindExact("VRQ"));
  setup.Type(dkl::CashDrawerSetup::kNames, "DemoDklDrawer");
  setup.Click(dkl::CashDrawerSetup::kAdd);
  say(setup[dkl::CashDrawerSetup::kNames].FindExact("DemoDklDrawer") >= 0,
      "DKLOPOSCDSetup added the VRQ drawer \"DemoDklDrawer\", writing:");
  say(print_values(device_key("CashDrawer", "DemoDklDrawer")) == 17, "17 values, drawer 1 without initGPIO");
  say(set_text("SOFTWARE\\OLEforRetail\\ServiceInfo\\DKL OPOS", "Directory", DKLDRV01_DIR),
      "installed the kit's folder");
  sim::testing::SimProcess board = sim::testing::SimProcess::opos_sim({"superio-drawer:VRQ"});
  if (!say(board.first_line() == "ready superio-drawer VRQ", "the board simulator serves the drawer's ports")) return;

  opos::co::CashDrawer drawer;
  std::vector<int32_t> statuses;
  drawer.events().status_update = [&](int32_t s) { statuses.push_back(s); };
  if (!say(drawer.Open("DemoDklDrawer") == opos::kSuccess, "opened it through the CashDrawer Control Object")) return;
  say(drawer.ClaimDevice(1000) == opos::kSuccess, "claimed it");
  drawer.SetDeviceEnabled(true);
  say(drawer.DeviceEnabled(), "enabled it");
  say(drawer.OpenDrawer() == opos::kSuccess && statuses == std::vector<int32_t>{opos::kDrawerOpen},
      "opened drawer 1: StatusUpdateEvent 1");
  board.say("drawers?");
  say(board.next_line() == "drawers 1 0", "the board's drawer 1 is open");
  // The drawer is closed on the board at the first reminder beep.
  int beeps = 0;
  platform::sound::set_sink([&](uint32_t, uint32_t) {
    if (beeps++ == 0) board.say("close 1");
  });
  const int32_t waited = drawer.WaitForDrawerClose(0, 800, 100, 100);
  platform::sound::set_sink({});
  say(waited == opos::kSuccess && beeps >= 1,
      "closed it on the board: WaitForDrawerClose returned after " + std::to_string(beeps) + " beep(s)");
  say(drawer.Close() == opos::kSuccess, "closed it");
  board.stop();
}

OPOS_DEMO_SECTION(800, smoke_dkl_cash_drawer);

}  // namespace

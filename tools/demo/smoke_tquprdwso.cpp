// The printer drawer (TqUPrDwSO) in the main job: the CashDrawer on the receipt printer's drawer
// connector, through the printer Port Object program (po/TqUPrt1PO), which COM starts as a
// process of its own, on the printer that `opos-sim escpos` plays in a process of its own.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "co/cash_drawer.h"
#include "opos/cash_drawer.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/sound/sound.h"
#include "sim/testing/sim_process.h"
#include "tools/demo/demo_support.h"

namespace {

using opos::demo::device_key;
using opos::demo::install;
using opos::demo::map_port;
using opos::demo::say;
using opos::demo::set_text;
using opos::demo::text;

const std::string kPrinterPort = "COM14";

void smoke_tquprdwso() {
  std::printf("CashDrawer: TqUPrDwSO through the printer Port Object on %s\n", kPrinterPort.c_str());
  if (!say(platform::com::succeeded(platform::com::register_server(TQUPRDWSO_PATH, false)),
           "registered the Service Object module"))
    return;
  sim::testing::SimProcess registering(TQUPRT1PO_PROGRAM, {"-RegServer"});
  if (!say(registering.wait() == 0, "registered the printer Port Object program TqUPrt1PO as a local server")) return;
  const std::string vport = "demo-prdw-" + std::to_string(getpid());
  sim::testing::SimProcess printer(sim::testing::SimProcess::opos_sim({"escpos", "vport:" + vport}));
  if (!say(printer.wait_ready(vport) && map_port(kPrinterPort, vport),
           "the ESC/POS printer runs in a process of its own on " + kPrinterPort))
    return;
  say(install("CashDrawer", "DemoPrinterDrawer", "OPOS.CashDrawer.TqUPrDwSO.1", kPrinterPort) &&
          set_text(device_key("CashDrawer", "DemoPrinterDrawer"), "CapStatus", "True") &&
          set_text(device_key("CashDrawer", "DemoPrinterDrawer"), "DrawerNo", "1") &&
          static_cast<bool>(platform::registry::local_machine().create(
              device_key("CashDrawer", "DemoPrinterDrawer") + "\\Stat", platform::registry::kKeyAllAccess)),
      "installed the logical device \"DemoPrinterDrawer\": drawer 1, CapStatus \"True\"");

  opos::co::CashDrawer drawer;
  int opened = 0, closed = 0;
  drawer.events().status_update = [&](int32_t s) {
    if (s == opos::kDrawerOpen) ++opened;
    if (s == opos::kDrawerClosed) ++closed;
  };
  if (!say(drawer.Open("DemoPrinterDrawer") == opos::kSuccess,
           "opened it: COM started the printer Port Object program, a process of its own"))
    return;
  say(drawer.ClaimDevice(5000) == opos::kSuccess, "claimed it");
  drawer.SetDeviceEnabled(true);
  say(drawer.DeviceEnabled() && !drawer.DrawerOpened(), "enabled it: the printer's sensor reads the drawer closed");
  const int32_t pulsed = drawer.OpenDrawer();
  say(pulsed == opos::kSuccess && drawer.DrawerOpened(),
      "OpenDrawer: the printer pulsed drawer 1 and its sensor reads open (" + std::to_string(pulsed) + ", extended " +
          std::to_string(drawer.ResultCodeExtended()) + ")");
  say(opos::co::pump_until([&] { return opened == 1; }, 5000), "StatusUpdate 1: the drawer is open");

  // The simulator closes the drawer when the first beep sounds.
  int beeps = 0;
  platform::sound::set_sink([&](uint32_t frequency, uint32_t) {
    if (frequency != 0 && ++beeps == 1) printer.say("drawer closed");
  });
  const int32_t waited = drawer.WaitForDrawerClose(100, 880, 20, 100);
  platform::sound::set_sink({});
  say(waited == opos::kSuccess && !drawer.DrawerOpened() && beeps >= 1,
      "WaitForDrawerClose: beeped " + std::to_string(beeps) + " time(s) until the simulator closed the drawer");
  say(opos::co::pump_until([&] { return closed == 1; }, 5000), "StatusUpdate 0: the drawer is closed");

  opos::co::BStr statistics(u"DrawerGoodOpenCount");
  const bool retrieved = drawer.RetrieveStatistics(&statistics) == opos::kSuccess;
  const std::string doc = text(statistics);
  const std::size_t at = doc.find("<Value>", doc.find("DrawerGoodOpenCount"));
  const std::string good = at == std::string::npos ? "?" : doc.substr(at + 7, doc.find('<', at + 7) - at - 7);
  say(retrieved && good == "1", "RetrieveStatistics: DrawerGoodOpenCount " + good);
  drawer.SetDeviceEnabled(false);
  say(drawer.ReleaseDevice() == opos::kSuccess && drawer.Close() == opos::kSuccess, "released and closed it");
}

OPOS_DEMO_SECTION(220, smoke_tquprdwso);

}  // namespace

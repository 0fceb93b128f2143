// The POSPrinter of the printer Port Object (TqUPrt1SO) in the main job: opened, claimed and
// enabled through the Port Object program TqUPrt1PO, which COM starts as a process of its own, on
// the ESC/POS printer that `opos-sim escpos` plays in a process of its own.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "co/pos_printer.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "sim/testing/sim_process.h"
#include "tools/demo/demo_support.h"

namespace {

using opos::demo::device_key;
using opos::demo::install;
using opos::demo::map_port;
using opos::demo::say;
using opos::demo::set_text;
using opos::demo::text;

const std::string kPrinterPort = "COM12";

void smoke_tquprt1so() {
  std::printf("POSPrinter: TqUPrt1SO through the printer Port Object on %s\n", kPrinterPort.c_str());
  if (!say(platform::com::succeeded(platform::com::register_server(TQUPRT1SO_PATH, false)),
           "registered the Service Object module"))
    return;
  sim::testing::SimProcess registering(TQUPRT1PO_PROGRAM, {"-RegServer"});
  if (!say(registering.wait() == 0, "registered the Port Object program TqUPrt1PO as a local server")) return;
  const std::string vport = "demo-escpos-" + std::to_string(getpid());
  sim::testing::SimProcess printer(sim::testing::SimProcess::opos_sim({"escpos", "vport:" + vport}));
  if (!say(printer.wait_ready(vport) && map_port(kPrinterPort, vport),
           "the ESC/POS printer runs in a process of its own on " + kPrinterPort))
    return;
  const std::string key = device_key("POSPrinter", "DemoReceipt");
  const bool installed = install("POSPrinter", "DemoReceipt", "OPOS.POSPrinter.TqUPrt1SO.1", kPrinterPort) &&
                         set_text(key, "Present_Receipt", "True") && set_text(key, "Sensor_CoverOpen", "True") &&
                         set_text(key + "\\Receipt", "Line_Chars_List", "42,48,56") &&
                         set_text(key + "\\Receipt", "Line_Chars", "48") &&
                         set_text(key + "\\Receipt", "Line_Spacing", "30") &&
                         set_text(key + "\\Receipt", "Print_PaperCut", "True") && set_text(key + "\\Stat", "", "");
  say(installed, "installed the logical device \"DemoReceipt\"");

  opos::co::POSPrinter receipt;
  std::vector<int32_t> statuses;
  receipt.events().status_update = [&](int32_t s) { statuses.push_back(s); };
  if (!say(receipt.Open("DemoReceipt") == opos::kSuccess,
           "opened it: COM started the Port Object program, a process of its own"))
    return;
  say(receipt.ClaimDevice(5000) == opos::kSuccess, "claimed it");
  receipt.SetDeviceEnabled(true);
  say(receipt.DeviceEnabled(), "enabled it: the printer was selected and initialised (" +
                                   std::to_string(receipt.RecLineChars()) + " characters a line)");
  // The first status after enabling: the cover closed, the paper fine.
  opos::co::pump_until([&] { return statuses.size() >= 2; }, 5000);
  statuses.clear();
  printer.say("cover open");
  const bool opened = opos::co::pump_until([&] { return !statuses.empty(); }, 10000);
  printer.say("cover closed");
  const bool closed = opos::co::pump_until([&] { return statuses.size() >= 2; }, 10000);
  say(opened && closed && statuses[0] == 11 && statuses[1] == 12,
      "the cover opened and closed on the printer: StatusUpdate 11, then 12");
  const bool healthy = receipt.CheckHealth(opos::kHealthInternal) == opos::kSuccess;
  const std::string health = text(receipt.CheckHealthText());
  say(healthy && health == "Internal HCheck: Successful", "CheckHealth (1): " + health);
  // A short receipt: a centred double-size title, a bold line, an item line, a cut.
  const std::u16string esc = u"\x1B|";
  const bool printed =
      receipt.PrintNormal(opos::ptr::kReceipt, esc + u"cA" + esc + u"4CTALMARO\n" + esc + u"N" + esc +
                                                   u"bCThank you\n" + esc + u"NCoffee      2.50\n") == opos::kSuccess &&
      receipt.CutPaper(100) == opos::kSuccess;
  printer.say("printed?");
  say(printed, "printed a receipt; the printer's paper: " + printer.next_line());
  receipt.SetDeviceEnabled(false);
  say(receipt.ReleaseDevice() == opos::kSuccess && receipt.Close() == opos::kSuccess, "released and closed it");
}

}  // namespace

OPOS_DEMO_SECTION(420, smoke_tquprt1so);

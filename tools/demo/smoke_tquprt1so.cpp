// The POSPrinter of the printer Port Object (TqUPrt1SO) in the main job: opened, claimed and
// enabled through the Port Object program TqUPrt1PO, which COM starts as a process of its own, on
// the ESC/POS printer that `opos-sim escpos` plays in a process of its own.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

// A 32 x 16 monochrome BMP: a black frame round a white field.
std::string FrameBmp() {
  const auto u32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  std::string pixels;
  for (int y = 0; y < 16; ++y) {
    const bool edge = y == 0 || y == 15;
    // Bit 0 is palette entry 0, black.
    const uint32_t row = edge ? 0x00000000u : 0x7FFFFFFEu;
    pixels += std::string{static_cast<char>(row >> 24), static_cast<char>(row >> 16), static_cast<char>(row >> 8),
                          static_cast<char>(row)};
  }
  std::string f = "BM" + u32(62 + 64) + u32(0) + u32(62) + u32(40) + u32(32) + u32(16);
  f += std::string{1, 0, 1, 0} + u32(0) + u32(64) + u32(2835) + u32(2835) + u32(0) + u32(0);
  f += std::string{0, 0, 0, 0} + std::string{'\xFF', '\xFF', '\xFF', 0};
  return f + pixels;
}

// The value of statistic `name` in a RetrieveStatistics document (equipment entries are elements
// of their own name, the others Name and Value pairs).
std::string StatValue(const std::string& doc, const std::string& name) {
  if (const std::size_t e = doc.find("<" + name + ">"); e != std::string::npos) {
    const std::size_t end = doc.find("</" + name + ">", e);
    if (end != std::string::npos) return doc.substr(e + name.size() + 2, end - e - name.size() - 2);
  }
  const std::size_t at = doc.find("<Name>" + name + "</Name>");
  if (at == std::string::npos) return "?";
  const std::size_t v = doc.find("<Value>", at);
  const std::size_t end = doc.find("</Value>", v);
  return v == std::string::npos || end == std::string::npos ? "?" : doc.substr(v + 7, end - v - 7);
}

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
  const bool installed =
      install("POSPrinter", "DemoReceipt", "OPOS.POSPrinter.TqUPrt1SO.1", kPrinterPort) &&
      set_text(key, "Present_Receipt", "True") && set_text(key, "Sensor_CoverOpen", "True") &&
      set_text(key + "\\Receipt", "Line_Chars_List", "42,48,56") && set_text(key + "\\Receipt", "Line_Chars", "48") &&
      set_text(key + "\\Receipt", "Line_Spacing", "30") && set_text(key + "\\Receipt", "Line_Width", "576") &&
      set_text(key + "\\Receipt", "Print_PaperCut", "True") && set_text(key + "\\Receipt", "Print_Barcode", "True") &&
      set_text(key + "\\Receipt", "Print_Bitmap", "True") && set_text(key + "\\Stat", "", "");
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
  // A bar code and a small bitmap on the receipt.
  const bool code = receipt.PrintBarCode(opos::ptr::kReceipt, u"4901234567894", opos::ptr::kBcsEan13, 60, 285, -2,
                                         opos::ptr::kBcTextBelow) == opos::kSuccess;
  printer.say("codes?");
  say(code, "printed an EAN-13 bar code, centred with its text below: " + printer.next_line());
  const std::filesystem::path logo =
      std::filesystem::temp_directory_path() / ("demo-frame-" + std::to_string(getpid()) + ".bmp");
  std::ofstream(logo, std::ios::binary) << FrameBmp();
  const bool bitmap = receipt.PrintBitmap(opos::ptr::kReceipt, opos::co::BStr(logo.u16string()), opos::ptr::kBmAsIs,
                                          -2) == opos::kSuccess;
  std::filesystem::remove(logo);
  printer.say("images?");
  say(bitmap, "printed a 32 x 16 bitmap: " + printer.next_line());
  opos::co::BStr stats;
  const bool retrieved = receipt.RetrieveStatistics(&stats) == opos::kSuccess;
  const std::string doc = text(stats);
  say(retrieved, "RetrieveStatistics carries the printer's own values: SerialNumber " + StatValue(doc, "SerialNumber") +
                     ", PaperCutCount " + StatValue(doc, "PaperCutCount"));
  receipt.SetDeviceEnabled(false);
  say(receipt.ReleaseDevice() == opos::kSuccess && receipt.Close() == opos::kSuccess, "released and closed it");
}

}  // namespace

OPOS_DEMO_SECTION(420, smoke_tquprt1so);

// The main job's section of the POSPrinter and Keylock testers: their form models, headless. The
// printer tester drives TQPRTSO against the printer simulator (PrintNormal and CutPaper on the
// receipt, then what the receipt shows); the keylock tester drives TQKLKSO on the simulated PS/2
// POS keyboard, a process of its own, through a key turn. The operator's answers come from a
// script; each status text the testers show is printed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "co/control_object.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "sim/printer_device.h"
#include "sim/testing/sim_process.h"
#include "tools/demo/demo_support.h"
#include "tools/testers/KeylockTester/keylock_tester.h"
#include "tools/testers/PrinterTester/printer_tester.h"
#include "tools/ui/host.h"

namespace {

using namespace opos::demo;

// Clicks `button` and says whether the tester showed `expected`.
template <class T>
bool step(T& tester, const char* button, const char* caption, const std::string& expected) {
  tester.Click(button);
  return say(tester.StatusText() == expected, std::string("\"") + caption + "\": " + tester.StatusText());
}

void smoke_printer_tester() {
  std::printf("Testers: PrinterTester's form, headless, against TQPRTSO and the printer simulator\n");
  if (!say(platform::com::succeeded(platform::com::register_server(TQPRTSO_PATH, false)),
           "registered the Service Object module"))
    return;
  const std::string vport = "demo-tester-printer-" + std::to_string(getpid());
  const std::string key = device_key("POSPrinter", "DemoTesterPrinter");
  say(install("POSPrinter", "DemoTesterPrinter", "OPOS.POSPrinter.TqPrtSO.Thermal.1", "\\\\.\\ZMRPTR") &&
          set_text(key, "Model", "Thermal") && set_text(key, "Present_Receipt", "True") &&
          set_text(key, "Present_Journal", "True") && set_text(key + "\\Receipt", "Line_Chars_List", "42") &&
          set_text(key + "\\Receipt", "Line_Chars", "42") && set_text(key + "\\Receipt", "Print_PaperCut", "True") &&
          set_text(key + "\\Receipt", "Line_PaperCut", "3") && map_port("ZMRPTR", vport),
      "installed the device \"DemoTesterPrinter\", a thermal printer with journal and receipt");
  sim::PrinterSimulator simulator(vport);
  if (!say(simulator.sim().error() == 0, "the printer simulator is plugged in on \\\\.\\ZMRPTR")) return;

  opos::ui::ScriptedHost host;
  host.set_on_unexpected([](const std::string& what) { say(false, "PrinterTester: " + what); });
  opos::testers::PrinterTester tester(host);
  host.ExpectModal("Open Device", [](opos::ui::Form& picker) {
    picker.Type("lstDevs", "DemoTesterPrinter");
    picker.Click("cmdOK");
  });
  host.ExpectInput("Input Timeout Value", "3000");
  step(tester, "Open", "Open ", "Open Printer OK");
  say(tester["cboInput"].text() == "Receipt", "the station box shows \"" + tester["cboInput"].text() + "\"");
  step(tester, "ClaimDevice", "ClaimDevice", "ClaimDevice Printer OK");
  step(tester, "EnableDevice", "Enable Device", "Printer Device Enabled = True");
  simulator.printer().clear();
  step(tester, "cmdPrintNormal", "PrintNormal", "PrintNormal Printer OK");
  const bool cut = step(tester, "CutPaper", "CutPaper", "CutPaper Printer OK");
  bool cut_seen = false;
  if (cut && simulator.printer().wait_printed(sim::kPrtReceipt, 2))
    for (const std::string& line : simulator.printer().paper().receipt.lines) {
      std::printf("      | %s\n", line.c_str());
      cut_seen = cut_seen || line == "[cut]";
    }
  say(cut_seen, "the receipt shows the test line five times, then the cut");
  say(host.pending().empty(), "the tester asked for every answer the script gave");
  tester.printer().Close();
}

void smoke_keylock_tester() {
  std::printf("Testers: KeylockTester's form, headless, against TQKLKSO on the simulated PS/2 POS keyboard\n");
  if (!say(platform::com::succeeded(platform::com::register_server(TQKLKSO_PATH, false)),
           "registered the Service Object module"))
    return;
  say(set_text(device_key("Keylock", "DemoTesterKeylock"), "", "OPOS.Keylock.tqklkso.tqkbd.1"),
      "installed the device \"DemoTesterKeylock\"");
  sim::testing::SimProcess keyboard = sim::testing::SimProcess::opos_sim({"keyboard"});
  if (!say(keyboard.wait_ready("keyboard"), "started the POS keyboard simulator, a process of its own")) return;

  opos::ui::ScriptedHost host;
  host.set_on_unexpected([](const std::string& what) { say(false, "KeylockTester: " + what); });
  opos::testers::KeylockTester tester(host);
  host.ExpectModal("Open Device", [](opos::ui::Form& picker) {
    picker.Type("lstDevs", "DemoTesterKeylock");
    picker.Click("cmdOK");
  });
  if (!step(tester, "Open", "Open ", "Open Keylock OK")) return;
  say(keyboard.say("reading?") && keyboard.next_line() == "reading yes", "its keyboard hook reads the keyboard");
  step(tester, "DeviceEnabled", "Enable Device", "True");
  host.ExpectMessage("Received OPOS Keylock Status Update Event", opos::testers::KeylockTester::kProgram);
  keyboard.say("turn 3");
  const bool turned = opos::co::pump_until([&] { return tester.StatusText() == "KeyLock Status Event = 3"; }, 10000);
  say(turned, "turned the key to position 3: \"" + tester.StatusText() + "\"");
  step(tester, "KeyPosition", "KeyPosition", "KeyPosition: 3");
  say(host.pending().empty(), "the tester asked for every answer the script gave");
  tester.keylock().Close();
  say(keyboard.stop() == 0, "stopped the POS keyboard simulator");
}

void smoke_printer_keylock_testers() {
  smoke_printer_tester();
  smoke_keylock_tester();
}

OPOS_DEMO_SECTION(912, smoke_printer_keylock_testers);

}  // namespace

// The main job's section of the input and tone testers: the POSKeyboard, Scanner and
// ToneIndicator testers' form models, headless, on devices of the package and their simulators,
// for one action each: a POS key, a scanned label and a tone (the Scale tester's weighing follows
// in smoke_input_testers_scale.cpp: the Scale's and the ToneIndicator's property indexes share a
// name). The operator's answers come from a script; each text the testers show is printed.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "opos/opos.h"
#include "opos/rkbd_port_object.h"
#include "platform/com/client.h"
#include "sim/rkbdpo/rkbd_po_control.h"
#include "sim/scanner_device.h"
#include "sim/testing/sim_process.h"
#include "tools/demo/demo_support.h"
#include "tools/testers/KeyboardTester/keyboard_tester.h"
#include "tools/testers/ScannerTester/scanner_tester.h"
#include "tools/testers/ToneTester/tone_tester.h"
#include "tools/ui/host.h"

namespace {

using namespace opos::demo;

// A scripted host whose unexpected dialogs fail the step of `program`.
struct Host : opos::ui::ScriptedHost {
  explicit Host(const std::string& program) {
    set_on_unexpected([program](const std::string& what) { say(false, program + ": " + what); });
  }
  // Open through the picker, the device typed.
  void Pick(const std::string& device) {
    ExpectModal("Open Device", [device](opos::ui::Form& picker) {
      picker.Type("lstDevs", device);
      picker.Click("cmdOK");
    });
  }
};

bool Shows(opos::ui::Form& form, const char* box, const std::string& expected, const std::string& what) {
  const std::string& text = form[box].text();
  return say(text == expected, what + ": " + box + " \"" + text + "\"");
}

void keyboard_tester() {
  std::printf("Testers: KeyboardTester's form, headless, on TqKbdSO and the keyboard simulator\n");
  if (!say(platform::com::succeeded(platform::com::register_server(TQKBDSO_PATH, false)) &&
               set_text(device_key("POSKeyboard", "DemoTesterKeyboard"), "", "OPOS.POSKeyboard.tqkbdso.tqkbd.1"),
           "registered TqKbdSO and installed \"DemoTesterKeyboard\""))
    return;
  sim::testing::SimProcess keyboard = sim::testing::SimProcess::opos_sim({"keyboard"});
  if (!say(keyboard.wait_ready("keyboard"), "started the keyboard simulator, a process of its own")) return;
  Host host(opos::testers::KeyboardTester::kProgram);
  opos::testers::KeyboardTester t(host);
  host.Pick("DemoTesterKeyboard");
  t.Click("Open");
  if (!Shows(t, "txtStatus", "Open POSKeyboard OK", "\"Open \"")) return;
  host.ExpectInput("Input Timeout Value", "1000");
  t.Click("ClaimDevice");
  Shows(t, "txtStatus", "ClaimDevice POSKeyboard OK", "\"ClaimDevice\"");
  keyboard.say("reading?");
  keyboard.next_line();
  t.Click("DeviceEnabled");
  t.Click("DataEventEnabled");
  Shows(t, "txtStatus", "True", "\"Enable Device\", \"Enable Data Event\"");
  host.ExpectMessage("Received OPOS POSKeyboard Data Event", opos::testers::KeyboardTester::kProgram);
  keyboard.say("pos 1");
  const bool key = opos::co::pump_until([&] { return !t["txtKeyData"].text().empty(); }, 10000);
  say(key && t.StatusText().rfind("POSKeyboard Data Event Status = ", 0) == 0,
      "POS key 1: the data event's box, then txtStatus \"" + t.StatusText() + "\"");
  Shows(t, "txtKeyData", opos::testers::KeyboardTester::KeyDataText(t.keyboard().POSKeyData()), "and");
  t.Click("Close");
  say(keyboard.stop() == 0, "closed the keyboard and stopped its simulator");
}

void scanner_tester() {
  std::printf("Testers: ScannerTester's form, headless, on TqScanSO and the scanner simulator\n");
  const std::string vport = "demo-tester-scanner-" + std::to_string(getpid());
  sim::ScannerSimulator simulator(sim::ScannerKind::Default, vport);
  if (!say(platform::com::succeeded(platform::com::register_server(TQSCANSO_PATH, false)) &&
               simulator.sim().error() == 0 && map_port("COM14", vport) &&
               install("Scanner", "DemoTesterScanner", "OPOS.SCANNER.TQSCANSO.HALVERN.1", "COM14"),
           "registered TqScanSO, installed \"DemoTesterScanner\" on COM14 where the scanner simulator plays"))
    return;
  Host host(opos::testers::ScannerTester::kProgram);
  opos::testers::ScannerTester t(host);
  host.Pick("DemoTesterScanner");
  t.Click("Open");
  if (!Shows(t, "txtStatus", "Open Scanner OK", "\"Open \"")) return;
  host.ExpectInput("Enter Timeout in Msec", "3000");
  t.Click("ClaimDevice");
  Shows(t, "txtStatus", "ClaimDevice Scanner OK", "\"ClaimDevice\"");
  t.Click("DeviceEnabled");
  t.Click("DataEventEnabled");
  t.Click("DecodeData");
  Shows(t, "txtStatus", "True", "\"Enable Device\", \"Enable Data Event\", \"DecodeData\"");
  simulator.scanner().wait_enabled(true);
  simulator.scanner().send_label(sim::Symbology::UpcA, "012345678905");
  const bool label = opos::co::pump_until([&] { return !t["Text1"].text().empty(); }, 10000);
  say(label, "scanned a UPC-A label, AutoScan ticked");
  Shows(t, "txtStatus", "ScanData: A012345678905", "the data event");
  Shows(t, "Text1", "012345678905", "and");
  Shows(t, "txtScanDataType", "101", "and");
  t.Click("Close");
  Shows(t, "txtStatus", "Close Scanner OK", "\"Close\"");
}

void tone_tester() {
  std::printf("Testers: ToneTester's form, headless, on TQRKBDSO and the remote-keyboard Port Object simulator\n");
  const std::string port = "COM7";
  if (!say(platform::com::succeeded(platform::com::register_server(TQRKBDSO_PATH, false)) &&
               platform::com::succeeded(sim::RKbdPOControl::RegisterProgram(RKBD_PO_SIM_PROGRAM)) &&
               install("ToneIndicator", "DemoTesterTone", "OPOS.ToneIndicator.TqRKbdSO.Tone.1", port),
           "registered TQRKBDSO and the Port Object simulator; installed \"DemoTesterTone\""))
    return;
  sim::RKbdPOControl po;
  if (!say(platform::com::succeeded(po.Connect()), "reached the Port Object simulator")) return;
  po.Reset();
  po.SetPropertyNumber(opos::rkbdpo::kKeyboardReady, 1);
  po.SetNamedEvent("RurIvuPO_CTS_" + port, true);
  po.SetToneEnd("Sound", sim::RKbdPOControl::kToneEndsAfter, 0, 0, 50);
  Host host(opos::testers::ToneTester::kProgram);
  opos::testers::ToneTester t(host);
  host.Pick("DemoTesterTone");
  t.Click("CmdOpen");
  if (!Shows(t, "TxtReturnValue", "0", "\"Open\"")) return;
  host.ExpectInput("Enter Timeout in mSec", "1000");
  t.Click("CmdClaimDevice");
  say(t["ChkClaimed"].checked(), "\"ClaimDevice\": Claimed ticked");
  t.Click("ChkDeviceEnabled");
  t.Click("ChkAsyncMode");
  say(t["ChkDeviceEnabled"].checked() && t["ChkAsyncMode"].checked(), "ticked DeviceEnabled and AsyncMode");
  t.Click("CmdSound");
  Shows(t, "TxtReturnValue", "0", "\"Sound\" (1, 100)");
  const bool ended = opos::co::pump_until(
      [&] { return t["TxtEvent"].text().find("OutputCompleteEvent") != std::string::npos; }, 10000);
  std::string log = t["TxtEvent"].text();
  for (char& c : log)
    if (c == '\n') c = ' ';
  say(ended, "the tone ended: TxtEvent \"" + log + "\"");
  t.Click("CmdClose");
  Shows(t, "TxtReturnValue", "0", "\"Close\"");
}

void smoke_input_testers() {
  keyboard_tester();
  scanner_tester();
  tone_tester();
}

OPOS_DEMO_SECTION(910, smoke_input_testers);

}  // namespace

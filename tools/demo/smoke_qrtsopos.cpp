// The main job's section of the installed-device programs: QRTSOposTest's launcher over the job's
// registry (a button per installed class), one Test on the classes whose devices this section
// runs (the control board's drawer and the scanner, each against its simulator), and
// QRTSOposSetup's forms adding a logical name to the drawer, which the testers' picker then lists,
// and removing it again. Both run headless on a scripted host.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "opos/opos.h"
#include "platform/com/client.h"
#include "sim/kcb_device.h"
#include "sim/scanner_device.h"
#include "tools/QRTSOposSetup/setup.h"
#include "tools/QRTSOposTest/forms.h"
#include "tools/demo/demo_support.h"
#include "tools/testers/common/device_picker.h"
#include "tools/ui/host.h"

namespace {

using namespace opos::demo;
using opos::ui::Form;

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

int button_of(const opos::testers::ClassLauncher& launcher, const std::string& device_class) {
  const std::vector<std::string> classes = launcher.Classes();
  for (std::size_t i = 0; i < classes.size(); ++i)
    if (classes[i] == device_class) return static_cast<int>(i);
  return -1;
}

// Shows the class's form from its launcher button, picks `device`, clicks Test; `then` runs
// before Exit.
bool test_on(opos::ui::ScriptedHost& host, opos::qrts::Launcher& launcher, const std::string& device_class,
             const std::string& caption, const std::string& device, const std::function<bool(Form&)>& then) {
  const int button = button_of(launcher, device_class);
  if (!say(button >= 0, "the launcher has a button for " + device_class)) return false;
  bool ok = false;
  host.ExpectModal(caption, [&](Form& f) {
    const int entry = f["lstDevs"].FindExact(device);
    if (!say(entry >= 0, "\"" + caption + "\" lists " + device)) return;
    f.Choose("lstDevs", entry);
    f.Click("btnTest");
    ok = then(f);
    f.Click("btnExit");
  });
  launcher.Click(opos::testers::ClassLauncher::ButtonName(button));
  return ok;
}

void smoke_qrtsopostest() {
  std::printf("QRTSOposTest: the launcher over the job's registry, and a Test on the drawer and the scanner\n");
  if (!say(platform::com::succeeded(platform::com::register_server(TQKCBSO_PATH, false)) &&
               platform::com::succeeded(platform::com::register_server(TQSCANSO_PATH, false)),
           "registered the control board's and the scanner's Service Object modules"))
    return;
  const std::string board_port = "demo-qrts-kcb-" + std::to_string(getpid());
  const std::string scanner_port = "demo-qrts-scan-" + std::to_string(getpid());
  say(install("CashDrawer", "QrtsDrawer", "OPOS.CashDrawer.TqKCBSO.CashDrawer.1", "COM11") &&
          install("Scanner", "QrtsScanner", "OPOS.SCANNER.TQSCANSO.HALVERN.1", "COM12") &&
          map_port("COM11", board_port) && map_port("COM12", scanner_port),
      "installed \"QrtsDrawer\" (control board) on COM11 and \"QrtsScanner\" on COM12");
  sim::KcbSimulator board(board_port);
  sim::ScannerSimulator scanner(sim::ScannerKind::Default, scanner_port);
  if (!say(board.sim().error() == 0 && scanner.sim().error() == 0, "the board and scanner simulators are plugged in"))
    return;

  opos::ui::ScriptedHost host;
  host.set_on_unexpected([](const std::string& what) { say(false, "QRTSOposTest: " + what); });
  host.set_on_do_events([] { opos::co::pump_pending(); });
  opos::qrts::Launcher launcher(host);
  launcher.Load();
  say(!launcher.Classes().empty(), "buttons: " + joined(launcher.Classes()));

  test_on(host, launcher, "CashDrawer", "Cash Drawer", "QrtsDrawer", [&](Form& f) {
    return say(f["txtStatus"].text() == "Drawer Status: Open" && board.board().drawer_open(0),
               "\"Test Drawer\" (no claim, a second's wait): " + f["txtStatus"].text());
  });
  test_on(host, launcher, "Scanner", "Scanner", "QrtsScanner", [&](Form& f) {
    say(f["txtStatus"].text() == "Scan Label", "\"Test Scanner\": " + f["txtStatus"].text());
    scanner.scanner().send_label(sim::Symbology::Ean13, "4901234567894");
    const bool got = opos::co::pump_until([&] { return f["txtStatus"].text().rfind("ScanData: ", 0) == 0; }, 10000);
    return say(got && f["txtStatus"].text().find("4901234567894") != std::string::npos,
               "a label scanned: " + f["txtStatus"].text());
  });
  say(host.pending().empty(), "the launcher showed every form the script expected");
}

void smoke_qrtsopossetup() {
  std::printf("QRTSOposSetup: a logical name added to \"QrtsDrawer\", listed by the picker, removed\n");
  opos::ui::ScriptedHost host;
  host.set_on_unexpected([](const std::string& what) { say(false, "QRTSOposSetup: " + what); });
  opos::qrts::SetupLauncher launcher(host);
  launcher.Load();
  const int button = button_of(launcher, "CashDrawer");
  if (!say(button >= 0, "the setup tool has a button for CashDrawer")) return;
  const auto edit = [&](const std::function<void(Form&)>& change) {
    host.ExpectModal("Device List", [&](Form& list) {
      list.Choose("lstDevs", list["lstDevs"].FindExact("QrtsDrawer"));
      list.Click("cmdExit");
    });
    host.ExpectModal("Device Setup", change);
    launcher.Click(opos::testers::ClassLauncher::ButtonName(button));
  };
  std::string shown;
  edit([&](Form& setup) {
    setup.Type("txtLDev", "QrtsTill");
    setup.Click("cmdAddName");
    shown = setup["lstDevs"].items().empty() ? "" : setup["lstDevs"].items()[0].text;
  });
  say(shown == "QrtsTill  = QrtsDrawer", "\"Add Logical Device\": the device's names list \"" + shown + "\"");

  opos::testers::DevicePicker picker;
  bool listed = false;
  host.ExpectModal("Open Device", [&](Form& f) {
    listed = f["lstDevs"].FindExact("QrtsTill  = QrtsDrawer") >= 0;
    f.Click("cmdCancel");
  });
  (void)picker.GetDeviceName(host, "CashDrawer");
  say(listed, "the testers' device picker lists \"QrtsTill  = QrtsDrawer\"");

  std::size_t left = 1;
  edit([&](Form& setup) {
    setup.Choose("lstDevs", 0);
    setup.Click("cmdRemoveDev");
    left = setup["lstDevs"].items().size();
  });
  say(left == 0, "\"Remove Selected Logical Device\" removed it");
  say(host.pending().empty(), "the setup tool showed every form the script expected");
}

OPOS_DEMO_SECTION(940, smoke_qrtsopostest);
OPOS_DEMO_SECTION(941, smoke_qrtsopossetup);

}  // namespace

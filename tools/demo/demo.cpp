// The main job: the smoke test of every device class the package builds, each against its
// simulator (on a virtual port, or the Port Object simulator in a process of its own), used
// through co/ as a POS application uses it. It works in a registry and a set of named objects of
// its own and ends with one line saying whether every step held.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "co/cash_drawer.h"
#include "co/keylock.h"
#include "co/line_display.h"
#include "co/power_supply_unit.h"
#include "co/scanner.h"
#include "opos/rkbd_port_object.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/serial/port_map.h"
#include "platform/sync/sync.h"
#include "sim/kcb_device.h"
#include "sim/rkbdpo/rkbd_po_control.h"
#include "sim/scanner_device.h"
#include "sim/testing/sim_process.h"

namespace reg = platform::registry;

namespace {

int failures = 0;

bool say(bool ok, const std::string& what) {
  std::printf("  [%s] %s\n", ok ? " ok " : "FAIL", what.c_str());
  if (!ok) ++failures;
  return ok;
}

std::string text(const opos::co::BStr& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x20 || c > 0x7E ? '.' : static_cast<char>(c);
  return out;
}

bool set_text(const std::string& key, const std::string& name, const std::string& value) {
  reg::Opened k = reg::local_machine().create(key, reg::kKeyAllAccess);
  return k && k.key.set_string(name, value) == 0;
}

// Installs a logical device of `device_class` named `name`, served by `prog_id` on `port`.
bool install(const std::string& device_class, const std::string& name, const std::string& prog_id,
             const std::string& port) {
  const std::string key = std::string(opos::kServiceOposKey) + "\\" + device_class + "\\" + name;
  return set_text(key, "", prog_id) && set_text(key, "Port", port);
}

// Maps the serial port `port` to the virtual port `vport`, where a simulator plays the device.
bool map_port(const std::string& port, const std::string& vport) {
  return set_text(std::string(platform::serial::RegistryPortMap::kKey), port, "vport:" + vport);
}

struct Label {
  sim::Symbology symbology;
  std::string data;
};

void smoke_scanner() {
  std::printf("Scanner: TQSCANSO against the scanner simulator\n");
  if (!say(platform::com::succeeded(platform::com::register_server(TQSCANSO_PATH, false)),
           "registered the Service Object module"))
    return;
  const std::string vport = "demo-scanner-" + std::to_string(getpid());
  say(install("Scanner", "DemoScanner", "OPOS.SCANNER.TQSCANSO.HALVERN.1", "COM4") && map_port("COM4", vport),
      "installed the logical device \"DemoScanner\" on COM4");
  sim::ScannerSimulator simulator(sim::ScannerKind::Default, vport);
  if (!say(simulator.sim().error() == 0, "the scanner simulator is plugged in on COM4")) return;

  opos::co::Scanner scanner;
  struct Received {
    std::string data, label;
    int32_t type;
  };
  std::vector<Received> received;
  scanner.events().data = [&](int32_t) {
    received.push_back({text(scanner.ScanData()), text(scanner.ScanDataLabel()), scanner.ScanDataType()});
    scanner.SetDataEventEnabled(true);
  };
  if (!say(scanner.Open("DemoScanner") == opos::kSuccess, "opened it through the Scanner Control Object")) return;
  say(scanner.ClaimDevice(3000) == opos::kSuccess, "claimed it");
  scanner.SetDecodeData(true);
  scanner.SetDeviceEnabled(true);
  scanner.SetDataEventEnabled(true);
  say(scanner.DeviceEnabled() && simulator.scanner().wait_enabled(true),
      "enabled it: the scanner got its enable command");

  const std::vector<Label> labels = {{sim::Symbology::Ean13, "4901234567894"},
                                     {sim::Symbology::UpcA, "012345678905"},
                                     {sim::Symbology::Code39, "OPOS42"}};
  std::vector<Label> sent;
  for (const Label& l : labels)
    if (simulator.scanner().send_label(l.symbology, l.data)) sent.push_back(l);
  say(opos::co::pump_until([&] { return received.size() >= sent.size(); }, 10000) && !sent.empty(),
      "the application received a data event for every label scanned");
  for (std::size_t i = 0; i < received.size() && i < sent.size(); ++i) {
    const Received& r = received[i];
    say(r.label == sent[i].data && r.type == static_cast<int32_t>(sent[i].symbology),
        "ScanData \"" + r.data + "\", ScanDataLabel \"" + r.label + "\", ScanDataType " + std::to_string(r.type));
  }
  scanner.SetDeviceEnabled(false);
  say(scanner.ReleaseDevice() == opos::kSuccess && scanner.Close() == opos::kSuccess, "released and closed it");
}

// Drawer `index` (0 or 1) of the board, installed as `name`.
void smoke_cash_drawer(sim::KcbSimulator& board, int index, const std::string& name) {
  const std::string number = std::to_string(index + 1);
  std::printf("CashDrawer: TQKCBSO drawer %s against the control-board simulator\n", number.c_str());
  opos::co::CashDrawer drawer;
  std::vector<int32_t> statuses;
  drawer.events().status_update = [&](int32_t status) { statuses.push_back(status); };
  if (!say(drawer.Open(name) == opos::kSuccess, "opened \"" + name + "\" through the CashDrawer Control Object"))
    return;
  say(drawer.ClaimDevice(3000) == opos::kSuccess, "claimed it");
  drawer.SetDeviceEnabled(true);
  say(drawer.DeviceEnabled() && drawer.ResultCode() == opos::kSuccess, "enabled it");
  say(!drawer.DrawerOpened(), "DrawerOpened is FALSE: the drawer is shut");
  say(drawer.OpenDrawer() == opos::kSuccess && board.board().drawer_open(index) &&
          !board.board().drawer_open(1 - index),
      "OpenDrawer opened drawer " + number + " on the board, and only that one");
  say(drawer.DrawerOpened(), "DrawerOpened is TRUE");
  board.board().close_drawer(index);
  say(opos::co::pump_until([&] { return !statuses.empty() && statuses.back() == 0; }, 10000),
      "the board closed the drawer: the application received StatusUpdate 0 (closed)");
  say(!drawer.DrawerOpened(), "DrawerOpened is FALSE again");
  drawer.SetDeviceEnabled(false);
  say(drawer.ReleaseDevice() == opos::kSuccess && drawer.Close() == opos::kSuccess, "released and closed it");
}

void smoke_power_supply_unit(sim::KcbSimulator& board, const std::string& name) {
  std::printf("TqPowerSupplyUnit: TQKCBSO power-supply unit against the control-board simulator\n");
  opos::co::PowerSupplyUnit psu;
  std::vector<int32_t> statuses;
  psu.events().status_update = [&](int32_t status) { statuses.push_back(status); };
  if (!say(psu.Open(name) == opos::kSuccess, "opened \"" + name + "\" through the power-supply unit Control Object"))
    return;
  say(psu.ClaimDevice(3000) == opos::kSuccess, "claimed it");
  psu.SetDeviceEnabled(true);
  say(psu.DeviceEnabled() && psu.ResultCode() == opos::kSuccess, "enabled it");
  const int32_t before = psu.PowerStatus();
  say(before == 0, "PowerStatus is " + std::to_string(before) + ": nothing to report");

  const int32_t ac_fail = sim::kKcbAcFail;
  board.board().ac_fail();
  const bool failure_seen =
      opos::co::pump_until([&] { return !statuses.empty() && (statuses.back() & ac_fail) != 0; }, 10000);
  say(failure_seen, "the board reported an AC power failure: the application received StatusUpdate " +
                        std::to_string(statuses.empty() ? 0 : statuses.back()));
  const int32_t failing = psu.PowerStatus();
  say((failing & ac_fail) != 0, "PowerStatus is " + std::to_string(failing) + " (AC failure)");
  auto power_fail = platform::sync::Event::open("Orvanta PowerFail Event");
  say(power_fail && power_fail->wait(0).acquired(), "the system-wide power-fail event is set");
  board.board().ac_return();
  say(opos::co::pump_until([&] { return !statuses.empty() && statuses.back() == 0; }, 10000),
      "the AC power returned: the application received StatusUpdate 0");
  say(psu.PowerStatus() == 0 && power_fail && !power_fail->wait(0).acquired(),
      "PowerStatus is 0 again and the power-fail event is reset");
  psu.SetDeviceEnabled(false);
  say(psu.ReleaseDevice() == opos::kSuccess && psu.Close() == opos::kSuccess, "released and closed it");
}

// Both drawers and the power-supply unit, each a device class of its own over one board.
void smoke_control_board() {
  std::printf("Control board: TQKCBSO, its two drawers and its power-supply unit on COM10\n");
  if (!say(platform::com::succeeded(platform::com::register_server(TQKCBSO_PATH, false)),
           "registered the Service Object module"))
    return;
  const std::string vport = "demo-kcb-" + std::to_string(getpid());
  say(install("CashDrawer", "DemoDrawer1", "OPOS.CashDrawer.TqKCBSO.CashDrawer.1", "COM10") &&
          install("CashDrawer", "DemoDrawer2", "OPOS.CashDrawer.TqKCBSO.CashDrawer.2", "COM10") &&
          install("TqPowerSupplyUnit", "DemoPsu", "Talmaro.PSU.TqKCBSO.PSU.1", "COM10") && map_port("COM10", vport),
      "installed the logical devices \"DemoDrawer1\", \"DemoDrawer2\" and \"DemoPsu\" on COM10");
  sim::KcbSimulator board(vport);
  if (!say(board.sim().error() == 0, "the control-board simulator is plugged in on COM10")) return;
  smoke_cash_drawer(board, 0, "DemoDrawer1");
  smoke_cash_drawer(board, 1, "DemoDrawer2");
  smoke_power_supply_unit(board, "DemoPsu");
}

// The Port Object's property that says whether the keyboard answers.

void smoke_keylock() {
  std::printf("Keylock: TQRKBDSO through the remote-keyboard Port Object simulator\n");
  if (!say(platform::com::succeeded(platform::com::register_server(TQRKBDSO_PATH, false)),
           "registered the Service Object module"))
    return;
  if (!say(platform::com::succeeded(sim::RKbdPOControl::RegisterProgram(RKBD_PO_SIM_PROGRAM)),
           "registered opos-sim-rkbdpo as the local server of the Port Object"))
    return;
  const std::string port = "COM7";
  say(install("Keylock", "DemoKeylock", "OPOS.Keylock.TqRKbdSO.Keylock.1", port),
      "installed the logical device \"DemoKeylock\" behind the Port Object on " + port);
  sim::RKbdPOControl po;
  const bool connected = platform::com::succeeded(po.Connect());
  const uint32_t server = po.ServerProcessId();
  if (!say(connected && server != 0 && server != platform::com::current_process(),
           "started the Port Object simulator, a process of its own (pid " + std::to_string(server) + ")"))
    return;
  po.SetPropertyNumber(opos::rkbdpo::kKeyboardReady, 1);
  po.SetPropertyNumber(opos::pidx::KeyPosition, 1);
  po.SetKeyPosition(port, 1);

  opos::co::Keylock keylock;
  std::vector<int32_t> statuses;
  keylock.events().status_update = [&](int32_t status) { statuses.push_back(status); };
  if (!say(keylock.Open("DemoKeylock") == opos::kSuccess, "opened it through the Keylock Control Object")) return;
  say(po.HasSink(0), "the Service Object opened its connection to the Port Object");
  keylock.SetDeviceEnabled(true);
  say(keylock.DeviceEnabled() && keylock.ResultCode() == opos::kSuccess, "enabled it");
  const int32_t first = keylock.KeyPosition();
  say(first == 1, "KeyPosition is " + std::to_string(first));
  po.SetKeyPosition(port, 3);
  say(opos::co::pump_until([&] { return !statuses.empty() && statuses.back() == 3; }, 10000),
      "turned the key to position 3: the application received StatusUpdate 3");
  const int32_t turned = keylock.KeyPosition();
  say(turned == 3, "KeyPosition is " + std::to_string(turned));
  keylock.SetDeviceEnabled(false);
  say(keylock.Close() == opos::kSuccess && !po.HasSink(0), "closed it: the Port Object let its connection go");
}

// What the simulated display shows, as the simulator in its own process reports it: one line
// "row <n> |<text>|" for every change of a row.
class ShownDisplay {
 public:
  explicit ShownDisplay(sim::testing::SimProcess& simulator) : sim_(simulator), rows_(2, std::string(20, ' ')) {}

  // Reads the simulator's lines until `done` holds over the rows (false after 10 s without it);
  // `seen` is told of every change.
  bool wait(const std::function<bool(const std::vector<std::string>&)>& done,
            const std::function<void(const std::vector<std::string>&)>& seen = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done(rows_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      const std::string line = sim_.next_line(left);
      unsigned row = 0;
      const std::size_t bar = line.find('|');
      if (line.rfind("row ", 0) != 0 || bar == std::string::npos || line.size() < bar + 2) continue;
      row = static_cast<unsigned>(std::atoi(line.c_str() + 4));
      if (row < 1 || row > rows_.size()) continue;
      rows_[row - 1] = line.substr(bar + 1, line.size() - bar - 2);
      if (seen) seen(rows_);
    }
    return true;
  }
  const std::vector<std::string>& rows() const { return rows_; }
  void print() const {
    std::printf("      +%s+\n", std::string(20, '-').c_str());
    for (const std::string& r : rows_) std::printf("      |%s|\n", r.c_str());
    std::printf("      +%s+\n", std::string(20, '-').c_str());
  }

 private:
  sim::testing::SimProcess& sim_;
  std::vector<std::string> rows_;
};

void smoke_line_display() {
  std::printf("LineDisplay: TQVFDSO against the VFD simulator, a process of its own\n");
  if (!say(platform::com::succeeded(platform::com::register_server(TQVFDSO_PATH, false)),
           "registered the Service Object module"))
    return;
  const std::string vport = "demo-vfd-" + std::to_string(getpid());
  const std::string key = std::string(opos::kServiceOposKey) + "\\LineDisplay\\DemoVfd";
  say(install("LineDisplay", "DemoVfd", "OPOS.LINEDISPLAY.tqvfdso.vq40.1", "COM8") && map_port("COM8", vport) &&
          set_text(key, "MaxWindows", "1"),
      "installed the logical device \"DemoVfd\" on COM8, with one window besides the display's own");
  sim::testing::SimProcess simulator = sim::testing::SimProcess::opos_sim({"vfd", "vport:" + vport, "--show"});
  if (!say(simulator.wait_ready(vport), "started the VFD simulator on COM8, a process of its own")) return;
  ShownDisplay shown(simulator);

  opos::co::LineDisplay display;
  if (!say(display.Open("DemoVfd") == opos::kSuccess, "opened it through the LineDisplay Control Object")) return;
  say(display.ClaimDevice(3000) == opos::kSuccess, "claimed it");
  display.SetDeviceEnabled(true);
  say(display.DeviceEnabled() && display.ResultCode() == opos::kSuccess, "enabled it");

  const std::string first = "Welcome to OPOS";
  const std::string second = "Total        12.34";
  say(display.DisplayText(opos::co::BStr(first.begin(), first.end()), 0) == opos::kSuccess &&
          display.DisplayTextAt(1, 0, opos::co::BStr(second.begin(), second.end()), 0) == opos::kSuccess,
      "DisplayText and DisplayTextAt wrote two lines");
  const auto padded = [](const std::string& t) { return t + std::string(t.size() < 20 ? 20 - t.size() : 0, ' '); };
  say(shown.wait([&](const auto& rows) { return rows[0] == padded(first) && rows[1] == padded(second); }),
      "the display shows them:");
  shown.print();

  // A marquee in a window over the second row: a 40-column text walking in from the right.
  const std::string walk = "Thank you for shopping here. Good bye!  ";  // the window's 40 columns
  say(display.CreateWindow(1, 0, 1, 20, 1, 40) == opos::kSuccess && display.CurrentWindow() == 1,
      "created window 1: a viewport of 1 x 20 over the second row, a window of 1 x 40");
  display.SetMarqueeType(opos::disp::kMarqueeInit);
  const bool loaded = display.ResultCode() == opos::kSuccess &&
                      display.DisplayText(opos::co::BStr(walk.begin(), walk.end()), 0) == opos::kSuccess;
  display.SetMarqueeUnitWait(60);
  display.SetMarqueeRepeatWait(1000);
  display.SetMarqueeType(opos::disp::kMarqueeLeft);
  say(loaded && display.ResultCode() == opos::kSuccess && display.MarqueeType() == opos::disp::kMarqueeLeft,
      "loaded the text and started a left marquee, a column every 60 ms");
  say(shown.wait([&](const auto& rows) { return rows[1] == walk.substr(0, 20); },
                 [&](const auto& rows) {
                   // While the text walks in, the columns in are the step.
                   const std::size_t in = 20 - std::min<std::size_t>(rows[1].find_first_not_of(' '), 20);
                   if (in % 5 == 0 && in > 0) std::printf("      |%s|  step %zu\n", rows[1].c_str(), in);
                 }),
      "the marquee walked its text into the viewport, a column a step:");
  shown.print();
  display.SetMarqueeType(opos::disp::kMarqueeNone);
  say(display.ResultCode() == opos::kSuccess && display.DestroyWindow() == opos::kSuccess,
      "stopped the marquee and destroyed the window");
  display.SetDeviceEnabled(false);
  say(display.ReleaseDevice() == opos::kSuccess && display.Close() == opos::kSuccess, "released and closed it");
  say(simulator.stop() == 0, "stopped the simulator");
}

}  // namespace

int main() {
  std::printf("OPOS device-driver package: smoke test of every device class\n");
  char folder[] = "/tmp/opos-demo-XXXXXX";
  const bool own_registry = !std::getenv("OPOS_REGISTRY") && mkdtemp(folder);
  if (own_registry) setenv("OPOS_REGISTRY", (std::string(folder) + "/registry.db").c_str(), 1);
  // Named objects of its own too: the power failure it plays must not reach the terminal's
  // other OPOS applications.
  const bool own_objects = !std::getenv("OPOS_SYNC_NAMESPACE");
  if (own_objects) setenv("OPOS_SYNC_NAMESPACE", ("opos-demo-" + std::to_string(getpid())).c_str(), 1);

  smoke_scanner();
  smoke_control_board();
  smoke_keylock();
  smoke_line_display();

  std::error_code ec;
  if (own_objects) std::filesystem::remove_all(platform::sync::object_directory(), ec);
  if (own_registry) std::filesystem::remove_all(folder, ec);
  std::printf(failures ? "SMOKE TEST FAILED: %d step(s) did not hold\n" : "SMOKE TEST PASSED: every step held\n",
              failures);
  return failures ? 1 : 0;
}

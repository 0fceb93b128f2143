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
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "co/cash_drawer.h"
#include "co/keylock.h"
#include "co/line_display.h"
#include "co/msr.h"
#include "co/pos_keyboard.h"
#include "co/pos_printer.h"
#include "co/power_supply_unit.h"
#include "co/scanner.h"
#include "co/tone_indicator.h"
#include "opos/msr.h"
#include "opos/rkbd_port_object.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/serial/port_map.h"
#include "platform/sync/sync.h"
#include "sim/kcb_device.h"
#include "sim/printer_device.h"
#include "sim/rkbdpo/rkbd_po_control.h"
#include "sim/rkbdpo/rkbd_po_display.h"
#include "sim/rkbdpo/rkbd_po_packets.h"
#include "sim/scanner_device.h"
#include "sim/testing/sim_process.h"
#include "tools/demo/demo_support.h"

using namespace opos::demo;

namespace {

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

// The remote keyboard's classes: TQRKBDSO and the Port Object simulator's program registered,
// the logical device `name` of `device_class` installed behind the Port Object on COM7 (with the
// `extra` values of its device key), the simulator reached, a process of its own, with the
// keyboard ready and its line up.
const std::string kKeyboardPort = "COM7";

bool reach_remote_keyboard(sim::RKbdPOControl& po, const std::string& device_class, const std::string& name,
                           const std::string& prog_id,
                           std::initializer_list<std::pair<const char*, const char*>> extra = {}) {
  if (!say(platform::com::succeeded(platform::com::register_server(TQRKBDSO_PATH, false)) &&
               platform::com::succeeded(sim::RKbdPOControl::RegisterProgram(RKBD_PO_SIM_PROGRAM)),
           "registered the Service Object module and opos-sim-rkbdpo as the Port Object's local server"))
    return false;
  bool installed = install(device_class, name, prog_id, kKeyboardPort);
  for (const auto& [value, data] : extra)
    installed = installed && set_text(device_key(device_class, name), value, data);
  say(installed, "installed the logical device \"" + name + "\" behind the Port Object on " + kKeyboardPort);
  const bool connected = platform::com::succeeded(po.Connect());
  const uint32_t server = po.ServerProcessId();
  if (!say(connected && server != 0 && server != platform::com::current_process(),
           "reached the Port Object simulator, a process of its own (pid " + std::to_string(server) + ")"))
    return false;
  po.Reset();
  po.SetPropertyNumber(opos::rkbdpo::kKeyboardReady, 1);
  po.SetNamedEvent("RurIvuPO_CTS_" + kKeyboardPort, true);
  return true;
}

void smoke_keylock() {
  std::printf("Keylock: TQRKBDSO through the remote-keyboard Port Object simulator\n");
  sim::RKbdPOControl po;
  if (!reach_remote_keyboard(po, "Keylock", "DemoKeylock", "OPOS.Keylock.TqRKbdSO.Keylock.1")) return;
  po.SetPropertyNumber(opos::pidx::lock::KeyPosition, 1);
  po.SetKeyPosition(kKeyboardPort, 1);

  opos::co::Keylock keylock;
  std::vector<int32_t> statuses;
  keylock.events().status_update = [&](int32_t status) { statuses.push_back(status); };
  if (!say(keylock.Open("DemoKeylock") == opos::kSuccess, "opened it through the Keylock Control Object")) return;
  say(po.HasSink(0), "the Service Object opened its connection to the Port Object");
  keylock.SetDeviceEnabled(true);
  say(keylock.DeviceEnabled() && keylock.ResultCode() == opos::kSuccess, "enabled it");
  const int32_t first = keylock.KeyPosition();
  say(first == 1, "KeyPosition is " + std::to_string(first));
  po.SetKeyPosition(kKeyboardPort, 3);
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

// Claims and enables an input class of the remote keyboard, with its data events on.
template <class Input>
bool claim_and_enable(Input& device) {
  say(device.ClaimDevice(3000) == opos::kSuccess, "claimed it");
  device.SetDeviceEnabled(true);
  device.SetDataEventEnabled(true);
  return say(device.DeviceEnabled() && device.ResultCode() == opos::kSuccess, "enabled it, with data events");
}

template <class Input>
void release_and_close(Input& device, sim::RKbdPOControl& po) {
  device.SetDeviceEnabled(false);
  say(device.ReleaseDevice() == opos::kSuccess && device.Close() == opos::kSuccess && !po.HasSink(0),
      "released and closed it: the Port Object let its connection go");
}

// The card both MSRs read (ISO tracks 1 and 2), and what an application read of it in its data
// events.
const std::string kCardTrack1 = "B4111111111111111^DOE/JOHN^2512101";
const std::string kCardTrack2 = "4111111111111111=2512101";

struct CardReads {
  struct Read {
    int32_t status;
    std::string track1, track2, account, surname, expiration;
  };
  std::vector<Read> reads;

  void listen(opos::co::MSR& msr) {
    msr.events().data = [this, &msr](int32_t status) {
      reads.push_back({status, text(msr.Track1Data()), text(msr.Track2Data()), text(msr.AccountNumber()),
                       text(msr.Surname()), text(msr.ExpirationDate())});
    };
  }
  bool wait() {
    return opos::co::pump_until([&] { return !reads.empty(); }, 10000);
  }
  // The first read: its event, its tracks and the card-holder fields parsed from them.
  void show(bool read, const std::string& swiped) {
    say(read, swiped + ": the application received a data event" +
                  (reads.empty() ? std::string()
                                 : " (status " + std::to_string(reads.front().status) + ", the tracks' lengths)"));
    if (!read) return;
    const Read& r = reads.front();
    say(r.track1 == kCardTrack1 && r.track2 == kCardTrack2,
        "Track1Data \"" + r.track1 + "\", Track2Data \"" + r.track2 + "\"");
    say(r.account == "4111111111111111" && r.surname == "DOE" && r.expiration == "2512",
        "AccountNumber \"" + r.account + "\", Surname \"" + r.surname + "\", ExpirationDate \"" + r.expiration + "\"");
  }
};

void smoke_msr() {
  std::printf("MSR: TQRKBDSO through the remote-keyboard Port Object simulator\n");
  sim::RKbdPOControl po;
  // A reader of ISO tracks 1 and 2.
  if (!reach_remote_keyboard(po, "MSR", "DemoMSR", "OPOS.MSR.TqRKbdSO.MSR.1", {{"MSRType", "ISO12"}})) return;

  opos::co::MSR msr;
  CardReads reads;
  reads.listen(msr);
  if (!say(msr.Open("DemoMSR") == opos::kSuccess, "opened it through the MSR Control Object")) return;
  if (!claim_and_enable(msr)) return;

  const std::string card = sim::CardReadMessage(
      {{1, 0, sim::IsoTrack1Characters(kCardTrack1)}, {2, 0, sim::IsoTrack23Characters(kCardTrack2)}});
  po.FirePOData(opos::rkbdpo::kKindMSR, 0, 0, static_cast<int32_t>(card.size()), card);
  reads.show(po.Flush(10000) && reads.wait(), "swiped a card through the Port Object");
  release_and_close(msr, po);
}

void smoke_pos_keyboard() {
  std::printf("POSKeyboard: TQRKBDSO through the remote-keyboard Port Object simulator\n");
  sim::RKbdPOControl po;
  // The key codes of UnifiedPOS 1.2: the built-in layout's number of the key alone.
  if (!reach_remote_keyboard(po, "POSKeyboard", "DemoPOSKeyboard", "OPOS.POSKeyboard.TqRKbdSO.POSKey.1",
                             {{"Version_Behavior", "1.2.0"}}))
    return;

  opos::co::POSKeyboard keyboard;
  struct Key {
    int32_t data, type;
  };
  std::vector<Key> keys;
  keyboard.events().data = [&](int32_t) { keys.push_back({keyboard.POSKeyData(), keyboard.POSKeyEventType()}); };
  if (!say(keyboard.Open("DemoPOSKeyboard") == opos::kSuccess, "opened it through the POSKeyboard Control Object"))
    return;
  if (!claim_and_enable(keyboard)) return;

  // Row 4, column 8 of the 7 by 17 matrix: key 2000 + 4 * 17 + 8.
  const std::string packet = sim::KeyPacket({{4, 8}});
  po.FirePOData(opos::rkbdpo::kKindPOSKeyboard, 0, 0, static_cast<int32_t>(packet.size()), packet);
  const bool pressed = po.Flush(10000) && opos::co::pump_until([&] { return !keys.empty(); }, 10000);
  say(pressed, "pressed the key at row 4, column 8: the application received a data event");
  if (pressed)
    say(keys.front().data == 2076 && keys.front().type == opos::kKbdKeyDown,
        "POSKeyData " + std::to_string(keys.front().data) + ", POSKeyEventType " + std::to_string(keys.front().type) +
            " (key down)");
  release_and_close(keyboard, po);
}

void smoke_printer() {
  std::printf("POSPrinter: TQPRTSO against the printer simulator\n");
  if (!say(platform::com::succeeded(platform::com::register_server(TQPRTSO_PATH, false)),
           "registered the Service Object module"))
    return;
  const std::string vport = "demo-printer-" + std::to_string(getpid());
  const std::string key = std::string(opos::kServiceOposKey) + "\\POSPrinter\\DemoPrinter";
  // The printer's port that needs no start-up wait.
  say(install("POSPrinter", "DemoPrinter", "OPOS.POSPrinter.TqPrtSO.Thermal.1", "\\\\.\\ZMRPTR") &&
          set_text(key, "Model", "Thermal") && set_text(key, "Present_Receipt", "True") &&
          set_text(key, "Present_Journal", "True") && set_text(key + "\\Receipt", "Line_Chars_List", "30,42") &&
          set_text(key + "\\Receipt", "Line_Chars", "42") && set_text(key + "\\Receipt", "Print_PaperCut", "True") &&
          set_text(key + "\\Receipt", "Line_PaperCut", "3") && map_port("ZMRPTR", vport),
      "installed the logical device \"DemoPrinter\", a thermal printer with journal and receipt");
  sim::PrinterSimulator simulator(vport);
  if (!say(simulator.sim().error() == 0, "the printer simulator is plugged in on \\\\.\\ZMRPTR")) return;

  opos::co::POSPrinter printer;
  std::vector<int32_t> statuses;
  printer.events().status_update = [&](int32_t status) { statuses.push_back(status); };
  if (!say(printer.Open("DemoPrinter") == opos::kSuccess, "opened it through the POSPrinter Control Object")) return;
  say(printer.CapRecPresent() && printer.CapJrnPresent() && !printer.CapSlpPresent(),
      "CapRecPresent and CapJrnPresent are TRUE, CapSlpPresent is FALSE");
  say(printer.ClaimDevice(3000) == opos::kSuccess, "claimed it");
  say(simulator.recorder().wait_for([](const std::vector<sim::Record>& rs) {
    for (auto it = rs.rbegin(); it != rs.rend(); ++it)
      if (it->kind == sim::Record::Kind::Settings) return it->settings.baud == 19200 && it->settings.byte_size == 8;
    return false;
  }) && simulator.recorder().wait_host_lines(false, false),
      "the printer sees its line at 19200,N,8,1 with DTR low");
  printer.SetPowerNotify(opos::kPowerNotifyEnabled);
  printer.SetDeviceEnabled(true);
  say(printer.DeviceEnabled() && printer.ResultCode() == opos::kSuccess, "enabled it");
  say(opos::co::pump_until([&] { return !statuses.empty() && statuses.back() == opos::kPowerOnline; }, 10000),
      "the application received StatusUpdate 2001 (power online)");
  say(printer.RecLineChars() == 42 && printer.RecLineHeight() == 24,
      "RecLineChars " + std::to_string(printer.RecLineChars()) + ", RecLineHeight " +
          std::to_string(printer.RecLineHeight()) + " dots, as the device key sets them");
  const std::u16string receipt =
      u"\x1b|cATALMARO MARKET\n\x1b|N1 x Coffee          2.50\n1 x Bagel           1.80\n"
      u"\x1b|bCTOTAL               4.30\x1b|N\n\x1b|fP";
  say(printer.PrintNormal(opos::ptr::kReceipt, opos::co::BStr(receipt.begin(), receipt.end())) == opos::kSuccess,
      "printed a short receipt with a cut");
  for (const std::string& line : simulator.printer().paper().receipt.lines) std::printf("      | %s\n", line.c_str());
  printer.SetDeviceEnabled(false);
  say(printer.ReleaseDevice() == opos::kSuccess && printer.Close() == opos::kSuccess, "released and closed it");
}

// The POS keyboard's keylock: the keyboard plays in a process of its own, reached through the
// injected keyboard of the demo's named objects.
void smoke_pos_keylock() {
  std::printf("Keylock: TQKLKSO on the simulated PS/2 POS keyboard\n");
  if (!say(platform::com::succeeded(platform::com::register_server(TQKLKSO_PATH, false)),
           "registered the Service Object module"))
    return;
  const std::string key = std::string(opos::kServiceOposKey) + "\\Keylock\\DemoPosKeylock";
  say(set_text(key, "", "OPOS.Keylock.tqklkso.tqkbd.1"), "installed the logical device \"DemoPosKeylock\"");
  sim::testing::SimProcess keyboard = sim::testing::SimProcess::opos_sim({"keyboard"});
  if (!say(keyboard.wait_ready("keyboard"),
           "started the POS keyboard simulator, a process of its own (opos-sim keyboard)"))
    return;

  opos::co::Keylock keylock;
  std::vector<int32_t> statuses;
  keylock.events().status_update = [&](int32_t status) { statuses.push_back(status); };
  if (!say(keylock.Open("DemoPosKeylock") == opos::kSuccess, "opened it through the Keylock Control Object")) return;
  say(keyboard.say("reading?") && keyboard.next_line() == "reading yes", "its keyboard hook reads the keyboard");
  keylock.SetDeviceEnabled(true);
  say(keylock.DeviceEnabled() && keylock.ResultCode() == opos::kSuccess, "enabled it");
  const int32_t first = keylock.KeyPosition();
  say(first == 2, "KeyPosition is " + std::to_string(first) + ": the keyboard answered the position request");
  for (int32_t position : {3, 1}) {
    keyboard.say("turn " + std::to_string(position));
    say(opos::co::pump_until([&] { return !statuses.empty() && statuses.back() == position; }, 10000),
        "turned the key to position " + std::to_string(position) + ": the application received StatusUpdate " +
            std::to_string(position));
  }
  const int32_t turned = keylock.KeyPosition();
  say(turned == 1, "KeyPosition is " + std::to_string(turned));
  keylock.SetDeviceEnabled(false);
  say(keylock.Close() == opos::kSuccess, "closed it");
  say(keyboard.stop() == 0, "stopped the POS keyboard simulator");
}

// The POS keyboard's POS keys: the keyboard plays in a process of its own, as for the keylock.
void smoke_wedge_pos_keyboard() {
  std::printf("POSKeyboard: TQKBDSO on the simulated PS/2 POS keyboard\n");
  if (!say(platform::com::succeeded(platform::com::register_server(TQKBDSO_PATH, false)),
           "registered the Service Object module"))
    return;
  const std::string key = std::string(opos::kServiceOposKey) + "\\POSKeyboard\\DemoWedgePosKeyboard";
  say(set_text(key, "", "OPOS.POSKeyboard.tqkbdso.tqkbd.1"), "installed the logical device \"DemoWedgePosKeyboard\"");
  sim::testing::SimProcess keyboard = sim::testing::SimProcess::opos_sim({"keyboard"});
  if (!say(keyboard.wait_ready("keyboard"),
           "started the POS keyboard simulator, a process of its own (opos-sim keyboard)"))
    return;

  opos::co::POSKeyboard pos_keyboard;
  std::vector<int32_t> keys;
  pos_keyboard.events().data = [&](int32_t) { keys.push_back(pos_keyboard.POSKeyData()); };
  if (!say(pos_keyboard.Open("DemoWedgePosKeyboard") == opos::kSuccess,
           "opened it through the POSKeyboard Control Object"))
    return;
  say(pos_keyboard.ClaimDevice(5000) == opos::kSuccess, "claimed it: the firmware query found the keyboard's numbers");
  say(keyboard.say("reading?") && keyboard.next_line() == "reading yes", "its keyboard hook reads the keyboard");
  pos_keyboard.SetDeviceEnabled(true);
  pos_keyboard.SetDataEventEnabled(true);
  say(pos_keyboard.DeviceEnabled() && pos_keyboard.ResultCode() == opos::kSuccess, "enabled it");
  keyboard.say("pos 1");
  // Key value 2001, the release of E0 1E: (2001 << 16) | 0xE09E.
  const bool arrived = opos::co::pump_until([&] { return !keys.empty(); }, 10000);
  char data[16] = "(none)";
  if (arrived) std::snprintf(data, sizeof data, "0x%08X", static_cast<uint32_t>(keys.front()));
  say(arrived && keys.front() == static_cast<int32_t>(2001u << 16 | 0xE09Eu),
      std::string("pressed POS key 1: the application received a DataEvent with POSKeyData ") + data);
  int32_t tone = 2400;
  opos::co::BStr none;
  int32_t on = 1;
  const bool sent = pos_keyboard.DirectIO(opos::kbdwedge::kDirectIOClickTone, &tone, &none) == opos::kSuccess &&
                    pos_keyboard.DirectIO(opos::kbdwedge::kDirectIOKeyClick, &on, &none) == opos::kSuccess;
  say(sent && keyboard.say("settings?") && keyboard.next_line().rfind("settings click on 2400", 0) == 0,
      "switched the key click on at 2400 Hz: the keyboard got the command");
  pos_keyboard.SetDeviceEnabled(false);
  say(pos_keyboard.ReleaseDevice() == opos::kSuccess && pos_keyboard.Close() == opos::kSuccess,
      "released and closed it");
  say(keyboard.stop() == 0, "stopped the POS keyboard simulator");
}

// The POS keyboard's card reader: a card swiped on the keyboard, which plays in a process of its
// own, reaches the MSR as key events that its keyboard hook takes out of the key stream.
std::string hex(int32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(value));
  return buf;
}

void smoke_pos_msr() {
  std::printf("MSR: TQMSRSO on the simulated PS/2 POS keyboard\n");
  if (!say(platform::com::succeeded(platform::com::register_server(TQMSRSO_PATH, false)),
           "registered the Service Object module"))
    return;
  const std::string key = std::string(opos::kServiceOposKey) + "\\MSR\\DemoPosMSR";
  // A reader of ISO tracks 1 and 2; the keyboard's numbers from the key, so the claim asks none.
  say(set_text(key, "", "OPOS.MSR.tqmsrso.tqkbd.1") && set_text(key, "MSRType", "ISO12") &&
          set_text(key, "KeyboardType", "50") && set_text(key, "FirmwareVersion", "150"),
      "installed the logical device \"DemoPosMSR\"");
  sim::testing::SimProcess keyboard = sim::testing::SimProcess::opos_sim({"keyboard"});
  if (!say(keyboard.wait_ready("keyboard"),
           "started the POS keyboard simulator, a process of its own (opos-sim keyboard)"))
    return;

  opos::co::MSR msr;
  CardReads reads;
  reads.listen(msr);
  std::vector<int32_t> errors;
  msr.events().error = [&](int32_t, int32_t extended, int32_t, int32_t*) { errors.push_back(extended); };
  if (!say(msr.Open("DemoPosMSR") == opos::kSuccess, "opened it through the MSR Control Object")) return;
  if (!say(msr.ClaimDevice(3000) == opos::kSuccess, "claimed it: its keyboard hook is installed")) return;
  say(keyboard.say("reading?") && keyboard.next_line() == "reading yes", "its keyboard hook reads the keyboard");
  msr.SetDeviceEnabled(true);
  say(msr.DeviceEnabled() && msr.ResultCode() == opos::kSuccess, "enabled it: the keyboard's reader is on");
  msr.SetDataEventEnabled(true);
  msr.SetErrorReportingType(opos::kMsrErrorTrack);

  const bool swiped =
      keyboard.say("swipe 1=" + kCardTrack1 + " 2=" + kCardTrack2) && keyboard.next_line().rfind("swiped ", 0) == 0;
  reads.show(swiped && reads.wait(), "swiped a card on the keyboard");
  msr.SetDataEventEnabled(true);  // errors wait for it as data does
  const bool spoiled =
      keyboard.say("swipe 2=" + kCardTrack2 + "!parity") && keyboard.next_line().rfind("swiped ", 0) == 0;
  const bool error = spoiled && opos::co::pump_until([&] { return !errors.empty(); }, 10000);
  say(error && errors.front() == 0xCB00,
      "swiped a card whose track 2 has a parity error: the application received an error event" +
          (errors.empty() ? std::string() : " (ResultCodeExtended 0x" + hex(errors.front()) + ": 203 for track 2)"));
  msr.SetDeviceEnabled(false);
  say(msr.ReleaseDevice() == opos::kSuccess && msr.Close() == opos::kSuccess, "released and closed it");
  say(keyboard.stop() == 0, "stopped the POS keyboard simulator");
}

void smoke_tone_indicator() {
  std::printf("ToneIndicator: TQRKBDSO through the remote-keyboard Port Object simulator\n");
  sim::RKbdPOControl po;
  if (!reach_remote_keyboard(po, "ToneIndicator", "DemoTone", "OPOS.ToneIndicator.TqRKbdSO.Tone.1")) return;

  opos::co::ToneIndicator tone;
  std::vector<int32_t> completed;
  tone.events().output_complete = [&](int32_t id) { completed.push_back(id); };
  if (!say(tone.Open("DemoTone") == opos::kSuccess, "opened it through the ToneIndicator Control Object")) return;
  say(tone.ClaimDevice(1000) == opos::kSuccess, "claimed it");
  tone.SetDeviceEnabled(true);
  say(tone.DeviceEnabled() && tone.ResultCode() == opos::kSuccess, "enabled it");
  po.SetToneEnd("Sound", sim::RKbdPOControl::kToneEndsAfter, 0, 0, 50);
  say(tone.Sound(2, 100) == opos::kSuccess, "sounded two cycles and waited for their end");
  tone.SetAsyncMode(true);
  const bool ended =
      tone.Sound(1, 0) == opos::kSuccess && opos::co::pump_until([&] { return !completed.empty(); }, 10000);
  say(ended, "sounded one cycle asynchronously: the application received OutputCompleteEvent " +
                 (completed.empty() ? std::string("(none)") : std::to_string(completed.front())));
  say(tone.Close() == opos::kSuccess && !po.HasSink(0), "closed it: the Port Object let its connection go");
}

// The operator display of the remote keyboard: what it shows is read from the display packets
// that crossed the Port Object.
void smoke_remote_line_display() {
  std::printf("LineDisplay: TQRKBDSO through the remote-keyboard Port Object simulator\n");
  sim::RKbdPOControl po;
  if (!reach_remote_keyboard(po, "LineDisplay", "DemoKeyboardDisplay", "OPOS.LineDisplay.TqRKbdSO.LineDisplay.1"))
    return;

  opos::co::LineDisplay display;
  if (!say(display.Open("DemoKeyboardDisplay") == opos::kSuccess, "opened it through the LineDisplay Control Object"))
    return;
  say(display.ClaimDevice(1000) == opos::kSuccess, "claimed it");
  display.SetDeviceEnabled(true);
  say(display.DeviceEnabled() && display.ResultCode() == opos::kSuccess, "enabled it");
  const std::string text = "Hello from the till";
  say(display.DisplayText(opos::co::BStr(text.begin(), text.end()), 0) == opos::kSuccess &&
          display.CursorColumn() == static_cast<int32_t>(text.size()),
      "displayed \"" + text + "\"");
  const sim::RKbdDisplay shown = sim::ReadDisplay(po.Calls(), opos::rkbdpo::kKindLineDisplayOperator);
  say(shown.Text(0) == text + " ", "the keyboard's display shows it on its first row: \"" + shown.Text(0) + "\"");
  say(display.Close() == opos::kSuccess && !po.HasSink(0), "closed it: the Port Object let its connection go");
}

}  // namespace

int main() {
  // A line at a time, also into a pipe: a run that is stopped shows how far it came.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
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
  smoke_msr();
  smoke_pos_keyboard();
  smoke_tone_indicator();
  smoke_remote_line_display();
  smoke_printer();
  smoke_pos_keylock();
  smoke_pos_msr();
  smoke_line_display();
  smoke_wedge_pos_keyboard();
  run_registered_sections();

  std::error_code ec;
  if (own_objects) std::filesystem::remove_all(platform::sync::object_directory(), ec);
  if (own_registry) std::filesystem::remove_all(folder, ec);
  std::printf(failures() ? "SMOKE TEST FAILED: %d step(s) did not hold\n" : "SMOKE TEST PASSED: every step held\n",
              failures());
  return failures() ? 1 : 0;
}

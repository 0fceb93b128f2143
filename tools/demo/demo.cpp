// The main job: the smoke test of every device class the package builds, each against its
// simulator on a virtual port, used through co/ as a POS application uses it. It works in a
// registry of its own and ends with one line saying whether every step held.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "co/cash_drawer.h"
#include "co/scanner.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/serial/port_map.h"
#include "sim/kcb_device.h"
#include "sim/scanner_device.h"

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

// Installs a logical device of `device_class` named `name`, served by `prog_id` on `port`,
// with `port` mapped to the virtual port `vport`.
bool install(const std::string& device_class, const std::string& name, const std::string& prog_id,
             const std::string& port, const std::string& vport) {
  const std::string key = std::string(opos::kServiceOposKey) + "\\" + device_class + "\\" + name;
  return set_text(key, "", prog_id) && set_text(key, "Port", port) &&
         set_text(std::string(platform::serial::RegistryPortMap::kKey), port, "vport:" + vport);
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
  say(install("Scanner", "DemoScanner", "OPOS.SCANNER.TQSCANSO.HALVERN.1", "COM4", vport),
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

void smoke_cash_drawer() {
  std::printf("CashDrawer: TQKCBSO drawer 1 against the control-board simulator\n");
  if (!say(platform::com::succeeded(platform::com::register_server(TQKCBSO_PATH, false)),
           "registered the Service Object module"))
    return;
  const std::string vport = "demo-kcb-" + std::to_string(getpid());
  say(install("CashDrawer", "DemoDrawer", "OPOS.CashDrawer.TqKCBSO.CashDrawer.1", "COM10", vport),
      "installed the logical device \"DemoDrawer\" on COM10");
  sim::KcbSimulator board(vport);
  if (!say(board.sim().error() == 0, "the control-board simulator is plugged in on COM10")) return;

  opos::co::CashDrawer drawer;
  std::vector<int32_t> statuses;
  drawer.events().status_update = [&](int32_t status) { statuses.push_back(status); };
  if (!say(drawer.Open("DemoDrawer") == opos::kSuccess, "opened it through the CashDrawer Control Object")) return;
  say(drawer.ClaimDevice(3000) == opos::kSuccess, "claimed it");
  drawer.SetDeviceEnabled(true);
  say(drawer.DeviceEnabled() && drawer.ResultCode() == opos::kSuccess, "enabled it");
  say(!drawer.DrawerOpened(), "DrawerOpened is FALSE: the drawer is shut");
  say(drawer.OpenDrawer() == opos::kSuccess && board.board().drawer_open(0), "OpenDrawer opened drawer 1 on the board");
  say(drawer.DrawerOpened(), "DrawerOpened is TRUE");
  board.board().close_drawer(0);
  say(opos::co::pump_until([&] { return !statuses.empty() && statuses.back() == 0; }, 10000),
      "the board closed the drawer: the application received StatusUpdate 0 (closed)");
  say(!drawer.DrawerOpened(), "DrawerOpened is FALSE again");
  drawer.SetDeviceEnabled(false);
  say(drawer.ReleaseDevice() == opos::kSuccess && drawer.Close() == opos::kSuccess, "released and closed it");
}

}  // namespace

int main() {
  std::printf("OPOS device-driver package: smoke test of every device class\n");
  char folder[] = "/tmp/opos-demo-XXXXXX";
  const bool own_registry = !std::getenv("OPOS_REGISTRY") && mkdtemp(folder);
  if (own_registry) setenv("OPOS_REGISTRY", (std::string(folder) + "/registry.db").c_str(), 1);

  smoke_scanner();
  smoke_cash_drawer();

  if (own_registry) std::filesystem::remove_all(folder);
  std::printf(failures ? "SMOKE TEST FAILED: %d step(s) did not hold\n" : "SMOKE TEST PASSED: every step held\n",
              failures);
  return failures ? 1 : 0;
}

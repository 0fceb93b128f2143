// The single cable's Service Objects (TqCadnoSO) in the main job: the Scanner and the Scale,
// through the single-cable Port Object program (po/TqCadnoPO), which COM starts as a process of
// its own, on the one line that `opos-sim cadno` plays in a process of its own.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "co/scale.h"
#include "co/scanner.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "sim/testing/sim_process.h"
#include "tools/demo/demo_support.h"

namespace {

using opos::demo::install;
using opos::demo::map_port;
using opos::demo::say;
using opos::demo::text;

const std::string kCadnoPort = "COM11";

// The line simulator, kept for the sections of both device classes: the Scanner and the Scale
// share the single cable.
std::unique_ptr<sim::testing::SimProcess>& Line() {
  static std::unique_ptr<sim::testing::SimProcess> line;
  return line;
}

// The module and the Port Object program registered, the line simulator started and COM11 mapped
// to it: false when one of them fails.
bool ReachLine() {
  if (Line()) return true;
  if (!say(platform::com::succeeded(platform::com::register_server(TQCADNOSO_PATH, false)),
           "registered the Service Object module"))
    return false;
  sim::testing::SimProcess registering(TQCADNOPO_PROGRAM, {"-RegServer"});
  if (!say(registering.wait() == 0, "registered the Port Object program TqCadnoPO as a local server")) return false;
  const std::string vport = "demo-cadno-" + std::to_string(getpid());
  auto line =
      std::make_unique<sim::testing::SimProcess>(sim::testing::SimProcess::opos_sim({"cadno", "vport:" + vport}));
  if (!say(line->wait_ready(vport) && map_port(kCadnoPort, vport),
           "the single-cable simulator runs in a process of its own on " + kCadnoPort))
    return false;
  line->say("remote 2 :K6183ES123456789;");
  Line() = std::move(line);
  return true;
}

void smoke_cadno_scanner() {
  std::printf("Scanner: TqCadnoSO through the single-cable Port Object on %s\n", kCadnoPort.c_str());
  if (!ReachLine()) return;
  say(install("Scanner", "DemoCadnoScanner", "OPOS.Scanner.TqCadnoSO.Scanner.1", kCadnoPort),
      "installed the logical device \"DemoCadnoScanner\"");
  opos::co::Scanner scanner;
  std::vector<std::string> seen;
  scanner.events().data = [&](int32_t) {
    seen.push_back(text(scanner.ScanDataLabel()) + " (type " + std::to_string(scanner.ScanDataType()) + ")");
    scanner.SetDataEventEnabled(true);
  };
  if (!say(scanner.Open("DemoCadnoScanner") == opos::kSuccess,
           "opened it: COM started the Port Object program, a process of its own"))
    return;
  say(scanner.ClaimDevice(5000) == opos::kSuccess, "claimed it");
  scanner.SetDecodeData(true);
  scanner.SetDeviceEnabled(true);
  say(scanner.DeviceEnabled(), "enabled it: the Port Object switched the scanner slot on");
  scanner.SetDataEventEnabled(true);
  Line()->say("label A012345678905");
  const bool one = opos::co::pump_until([&] { return seen.size() >= 1; }, 10000);
  say(one && seen[0] == "012345678905 (type 101)", "scanned a UPC-A label: ScanDataLabel " + (one ? seen[0] : "?"));
  Line()->say("label C49012345678944901234567894");
  const bool both = opos::co::pump_until([&] { return seen.size() >= 3; }, 10000);
  say(both && seen[1] == seen[2] && seen[1] == "4901234567894 (type 104)",
      "scanned a two-label line: two data events, ScanDataLabel " + (both ? seen[1] + " and " + seen[2] : "?"));
  opos::co::BStr statistics;
  const bool retrieved = scanner.RetrieveStatistics(&statistics) == opos::kSuccess;
  const std::string doc = text(statistics);
  const std::size_t at = doc.find("<ModelName>");
  const std::string model = at == std::string::npos ? "?" : doc.substr(at + 11, doc.find('<', at + 11) - at - 11);
  say(retrieved && model == "K6183ES", "RetrieveStatistics: ModelName " + model + " from the unit's remote message 2");
  scanner.SetDeviceEnabled(false);
  say(scanner.ReleaseDevice() == opos::kSuccess && scanner.Close() == opos::kSuccess, "released and closed it");
}

void smoke_cadno_scale() {
  std::printf("Scale: TqCadnoSO through the single-cable Port Object on %s\n", kCadnoPort.c_str());
  if (!ReachLine()) return;
  say(install("Scale", "DemoCadnoScale", "OPOS.Scale.TqCadnoSO.Scale.1", kCadnoPort),
      "installed the logical device \"DemoCadnoScale\" on the Scanner's line");
  Line()->say("status 0 4");  // pounds, a stable weight
  Line()->say("weight 00150");
  // Its answer says the simulator took the commands before it.
  Line()->say("enabled?");
  (void)Line()->next_line();
  opos::co::Scale scale;
  std::vector<int32_t> weights;
  scale.events().data = [&](int32_t weight) { weights.push_back(weight); };
  if (!say(scale.Open("DemoCadnoScale") == opos::kSuccess, "opened it through the Port Object program")) return;
  say(scale.ClaimDevice(5000) == opos::kSuccess, "claimed it");
  scale.SetDeviceEnabled(true);
  say(scale.DeviceEnabled(),
      "enabled it: the scale reports pounds, as its WeightUnit " + std::to_string(scale.WeightUnit()) + " says");
  int32_t weight = 0;
  const int32_t rc = scale.ReadWeight(&weight, 3000);
  say(rc == opos::kSuccess && weight == 1500,
      "synchronous ReadWeight: " + std::to_string(weight) + " from the scale's 00150 in pounds");
  scale.SetAsyncMode(true);
  scale.SetDataEventEnabled(true);
  const bool started = scale.ReadWeight(&weight, 3000) == opos::kSuccess;
  const bool delivered = opos::co::pump_until([&] { return !weights.empty(); }, 10000);
  say(started && delivered && weights[0] == 1500,
      "asynchronous ReadWeight: a data event with the weight " + (delivered ? std::to_string(weights[0]) : "?"));
  say(scale.ZeroScale() == opos::kSuccess, "ZeroScale: the scale took the zero command");
  scale.SetDeviceEnabled(false);
  say(scale.ReleaseDevice() == opos::kSuccess && scale.Close() == opos::kSuccess, "released and closed it");
}

OPOS_DEMO_SECTION(200, smoke_cadno_scanner);
OPOS_DEMO_SECTION(210, smoke_cadno_scale);

}  // namespace

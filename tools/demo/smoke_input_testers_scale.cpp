// The main job's section of the Scale tester: its form model, headless, on the single cable's
// Scale (TqCadnoSO) through the Port Object program and the line simulator, each a process of its
// own, for one weighing. The operator's answers come from a script; each text it shows is printed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "opos/opos.h"
#include "platform/com/client.h"
#include "sim/testing/sim_process.h"
#include "tools/demo/demo_support.h"
#include "tools/testers/ScaleTester/scale_tester.h"
#include "tools/ui/host.h"

namespace {

using namespace opos::demo;

bool Shows(opos::ui::Form& form, const char* box, const std::string& expected, const std::string& what) {
  const std::string& text = form[box].text();
  return say(text == expected, what + ": " + box + " \"" + text + "\"");
}

void scale_tester() {
  std::printf("Testers: ScaleTester's form, headless, on the single cable's Scale\n");
  if (!say(platform::com::succeeded(platform::com::register_server(TQCADNOSO_PATH, false)), "registered TqCadnoSO"))
    return;
  sim::testing::SimProcess registering(TQCADNOPO_PROGRAM, {"-RegServer"});
  if (!say(registering.wait() == 0, "registered the Port Object program TqCadnoPO")) return;
  const std::string vport = "demo-tester-cadno-" + std::to_string(getpid());
  sim::testing::SimProcess line = sim::testing::SimProcess::opos_sim({"cadno", "vport:" + vport});
  if (!say(line.wait_ready(vport) && map_port("COM12", vport) &&
               install("Scale", "DemoTesterScale", "OPOS.Scale.TqCadnoSO.Scale.1", "COM12"),
           "started the single-cable simulator, a process of its own, on COM12; installed \"DemoTesterScale\""))
    return;
  line.say("status 0 4");
  line.say("weight 00150");
  opos::ui::ScriptedHost host;
  host.set_on_unexpected([](const std::string& what) { say(false, std::string("ScaleTester: ") + what); });
  opos::testers::ScaleTester t(host);
  host.ExpectModal("Open Device", [](opos::ui::Form& picker) {
    picker.Type("lstDevs", "DemoTesterScale");
    picker.Click("cmdOK");
  });
  t.Click("cmdOPEN");
  if (!Shows(t, "lblOpened", "OPENED", "\"1. Open\"")) return;
  t["txtTimeout"].SetText("5000");
  t.Click("cmdClaimDevice");
  Shows(t, "lblClaimed", "CLAIMED", "\"2. ClaimDevice\"");
  t.Click("cmdENABLE");
  Shows(t, "lblEnabled", "ENABLED", "\"3. Enable Device\"");
  t.Click("cmdREADWEIGHT");
  Shows(t, "txtWeight", "1.5", "\"4. ReadWeight\"");
  Shows(t, "lblWeightType", "LBS", "in");
  t.Click("cmdCLOSE");
  Shows(t, "lblEnabled", "CLOSED", "\"Close\"");
  say(line.stop() == 0, "stopped the single-cable simulator");
}

OPOS_DEMO_SECTION(911, scale_tester);

}  // namespace

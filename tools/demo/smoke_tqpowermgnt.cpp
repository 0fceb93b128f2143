// The main job's section for the power manager: its model (TimeOut 20, ShowStatus 1) on the
// power control over TqPowSO's power-supply unit and the power board simulator. An AC failure
// starts the countdown; the demo's host ticks the countdown's timer at once instead of once a
// second, and the machine has no power-off command, so the end only asks for the power-off.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "co/power_control.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "sim/testing/sim_process.h"
#include "tools/TQPowerMgnt/manager.h"
#include "tools/demo/demo_support.h"

namespace {

using namespace opos::demo;
namespace tq = opos::tqpowermgnt;

struct DemoHost final : tq::Host {
  void ShowMainWindow(bool) override {}
  void ShowStatusWindow(bool shown) override { status_shown = shown; }
  void SetStatusLabel(const std::string& text) override {
    std::printf("    status window: %s\n", text.c_str());
    labels.push_back(text);
  }
  void MessageBox(const std::string& text) override { std::printf("    message box: %s\n", text.c_str()); }
  void StartTimer1() override { running = true; }
  void StopTimer1() override { running = false; }
  void WaitStartDelay(uint32_t) override {}
  void EndProgram() override { ended = true; }
  bool status_shown = false, running = false, ended = false;
  std::vector<std::string> labels;
};

void smoke_tqpowermgnt() {
  std::printf("TQPowerMgnt: the power manager's model on \"POWERLib.Power\" over TqPowSO's power supply, on COM32\n");
  if (!say(platform::com::succeeded(platform::com::register_server(POWER_PATH, false)) &&
               platform::com::succeeded(platform::com::register_server(TQPOWSO_PATH, false)),
           "registered the power control's module and the Service Object's"))
    return;
  const std::string vport = "demo-powmgnt-" + std::to_string(getpid());
  const std::string class_key = std::string(opos::kServiceOposKey) + "\\TqPowerSupplyUnit";
  say(install("TqPowerSupplyUnit", "DemoMgntPsu", "OPOS.PSU.TqPowSO", "COM32") &&
          set_text(device_key("TqPowerSupplyUnit", "DemoMgntPsu"), "Power Fail Warning Timer (sec)", "300") &&
          set_text(class_key, "DefaultPower", "DemoMgntPsu") && map_port("COM32", vport),
      "installed \"DefaultPower\" naming the power board's unit \"DemoMgntPsu\" on COM32");
  sim::testing::SimProcess board = sim::testing::SimProcess::opos_sim({"powerboard", vport});
  if (!say(board.wait_ready(vport), "the power board simulator runs as a process of its own on COM32")) return;

  const std::string folder = "/tmp";
  const std::string settings = folder + "/TQPowerMgnt-demo-" + std::to_string(getpid()) + ".INI";
  {
    std::ofstream f(settings, std::ios::trunc);
    f << "[TQPowerMgnt]\nEnabled=1\nTimeOut=20\nShowStatus=1\nDisplayTrace=0\n";
  }
  DemoHost host;
  opos::co::PowerControl power;
  tq::PowerManager manager(host, power, settings, folder);
  power.events().status_update = [&](int32_t s) { manager.OnStatusUpdate(s); };
  if (!say(power.CreateResult() == platform::com::kOk && manager.Start() && !host.ended,
           "the manager started: opened, claimed and enabled \"DefaultPower\""))
    return;
  say(board.say("acfail on") && opos::co::pump_until([&] { return manager.Timer1Running(); }) &&
          manager.Countdown() == 20 && host.status_shown,
      "the board reported an AC failure: the 20-second countdown runs, the status window shows");
  for (int tick = 0; tick < 20 && manager.Timer1Running(); ++tick) {
    manager.Tick();
    opos::co::pump_pending();
  }
  say(!host.labels.empty() && host.labels.front() == "Operating on Battery - Shutdown in 20 Seconds",
      "the status window counted down from \"Operating on Battery - Shutdown in 20 Seconds\"");
  say(manager.PowerOffRequests() == 1 && !manager.Timer1Running() && power.State() == opos::kStateClosed,
      "at the countdown's end the power-off was asked for and not carried out (no power-off command is set)");
  say(board.stop() == 0, "stopped the simulator");
  std::remove(settings.c_str());
}

OPOS_DEMO_SECTION(720, smoke_tqpowermgnt);

}  // namespace

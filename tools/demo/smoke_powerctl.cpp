// The main job's section for the POSPower control: the application hosts "OPOS.POSPower" (the
// package's own control, not the Control Object layer of the other sections), which opens
// TqPowSO's POSPower through a logical name on the power board simulator; an AC failure and its
// end arrive as the control's StatusUpdateEvent.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "co/power_ctl.h"
#include "opos/opos.h"
#include "opos/pos_power.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "sim/testing/sim_process.h"
#include "tools/demo/demo_support.h"

namespace {

using namespace opos::demo;

bool install_device() {
  const std::string class_key = std::string(opos::kServiceOposKey) + "\\POSPower";
  return install("POSPower", "DemoPowerCtlBoard", "OPOS.POSPower.TqPowSO", "COM31") &&
         // The logical name the application opens names the device key.
         set_text(class_key, "DemoPowerCtl", "DemoPowerCtlBoard") &&
         static_cast<bool>(platform::registry::local_machine().create(device_key("POSPower", "TqPOSPower") + "\\Stat",
                                                                      platform::registry::kKeyAllAccess));
}

void smoke_powerctl() {
  std::printf("POSPower control: \"OPOS.POSPower\" hosted on TqPowSO's POSPower, on COM31\n");
  if (!say(platform::com::succeeded(platform::com::register_server(POWERCTL_PATH, false)) &&
               platform::com::succeeded(platform::com::register_server(TQPOWSO_PATH, false)),
           "registered the control's module and the Service Object's"))
    return;
  const std::string vport = "demo-powctl-" + std::to_string(getpid());
  say(install_device() && map_port("COM31", vport),
      "installed the logical name \"DemoPowerCtl\" naming the device \"DemoPowerCtlBoard\" on COM31");
  sim::testing::SimProcess board = sim::testing::SimProcess::opos_sim({"powerboard", vport});
  if (!say(board.wait_ready(vport), "the power board simulator runs as a process of its own on COM31")) return;

  opos::co::PowerCtl power;
  if (!say(power.CreateResult() == platform::com::kOk, "created the control by its ProgID \"OPOS.POSPower\"")) return;
  std::vector<int32_t> states;
  power.events().status_update = [&](int32_t s) {
    std::printf("    StatusUpdateEvent %d\n", s);
    states.push_back(s);
  };
  const bool opened = power.Open("DemoPowerCtl") == opos::kSuccess;
  if (!say(opened, "opened \"DemoPowerCtl\": " + text(power.ServiceObjectDescription()))) return;
  say(power.ClaimDevice(1000) == opos::kSuccess, "claimed it");
  power.SetPowerNotify(opos::kPowerNotifyEnabled);
  power.SetDeviceEnabled(true);
  say(power.DeviceEnabled() && opos::co::pump_until([&] { return states == std::vector<int32_t>{opos::kPowerOnline}; }),
      "enabled it with PowerNotify: StatusUpdateEvent 2001 (online)");
  say(board.say("acfail on") && opos::co::pump_until([&] { return states.size() >= 2; }) &&
          states.back() == opos::kPowerOff && power.PowerSource() == opos::kPowerSourceBattery,
      "the board reported an AC failure: StatusUpdateEvent 2002, PowerSource 4");
  say(board.say("acfail off") && opos::co::pump_until([&] { return states.size() >= 3; }) &&
          states.back() == opos::kPowerOnline && power.PowerSource() == opos::kPowerSourceAc,
      "the AC came back: StatusUpdateEvent 2001, PowerSource 2");
  say(power.Close() == opos::kSuccess && power.ResultCode() == opos::kSuccess && power.State() == opos::kStateClosed,
      "closed it: ResultCode 0, State 1");
  say(board.stop() == 0, "stopped the simulator");
}

OPOS_DEMO_SECTION(710, smoke_powerctl);

}  // namespace

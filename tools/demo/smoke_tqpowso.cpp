// The main job's section for the power board: TqPowSO registered after the control board's step
// (the power-supply class's CLSID is both modules', and the registration made last serves it),
// the POSPower and the power-supply unit opened against the power board simulator in a process of
// its own, and an AC failure and its end seen by both.
#include <unistd.h>

#include <string>
#include <vector>

#include "co/pos_power.h"
#include "co/power_supply_unit.h"
#include "opos/opos.h"
#include "opos/pos_power.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "sim/testing/sim_process.h"
#include "tools/demo/demo_support.h"

namespace {

using namespace opos::demo;

bool install_devices() {
  const std::string psu = device_key("TqPowerSupplyUnit", "DemoPowPsu");
  return install("POSPower", "DemoPower", "OPOS.POSPower.TqPowSO", "COM30") &&
         install("TqPowerSupplyUnit", "DemoPowPsu", "OPOS.PSU.TqPowSO", "COM30") &&
         // Five minutes of power failure before the shutdown bit, so that the AC failure's end comes first.
         set_text(psu, "Power Fail Warning Timer (sec)", "300") &&
         static_cast<bool>(platform::registry::local_machine().create(device_key("POSPower", "TqPOSPower") + "\\Stat",
                                                                      platform::registry::kKeyAllAccess));
}

void smoke_tqpowso() {
  std::printf("POSPower: TqPowSO on the power-board simulator, on COM30\n");
  if (!say(platform::com::succeeded(platform::com::register_server(TQPOWSO_PATH, false)),
           "registered the Service Object module (after the control board's, whose power-supply CLSID it takes over)"))
    return;
  const std::string vport = "demo-pow-" + std::to_string(getpid());
  say(install_devices() && map_port("COM30", vport),
      "installed the logical devices \"DemoPower\" (POSPower) and \"DemoPowPsu\" (TqPowerSupplyUnit) on COM30");
  sim::testing::SimProcess board = sim::testing::SimProcess::opos_sim({"powerboard", vport});
  if (!say(board.wait_ready(vport), "the power board simulator runs as a process of its own on COM30")) return;

  opos::co::POSPower power;
  std::vector<int32_t> states;
  power.events().status_update = [&](int32_t s) { states.push_back(s); };
  if (!say(power.Open("DemoPower") == opos::kSuccess, "opened \"DemoPower\"")) return;
  say(power.ClaimDevice(1000) == opos::kSuccess, "claimed it");
  power.SetPowerNotify(opos::kPowerNotifyEnabled);
  power.SetDeviceEnabled(true);
  say(power.DeviceEnabled() && opos::co::pump_until([&] { return states == std::vector<int32_t>{opos::kPowerOnline}; }),
      "enabled it with PowerNotify: StatusUpdate 2001 (online)");

  opos::co::PowerSupplyUnit psu;
  std::vector<int32_t> words;
  psu.events().status_update = [&](int32_t s) { words.push_back(s); };
  say(psu.Open("DemoPowPsu") == opos::kSuccess, "opened the power-supply unit \"DemoPowPsu\"");
  psu.SetDeviceEnabled(true);
  say(psu.DeviceEnabled() && psu.StatusMask() == 0x0B1C, "enabled it, with its status mask 0x0B1C");

  say(board.say("acfail on") && opos::co::pump_until([&] { return states.size() >= 2 && !words.empty(); }) &&
          states.back() == opos::kPowerOff && words == std::vector<int32_t>{0x0008} &&
          power.PowerSource() == opos::kPowerSourceBattery,
      "the board reported an AC failure: StatusUpdate 2002, PowerSource 4, and the power-supply unit reported 8");
  say(board.say("acfail off") && opos::co::pump_until([&] { return states.size() >= 3 && words.size() >= 2; }) &&
          states.back() == opos::kPowerOnline && words == std::vector<int32_t>{0x0008, 0} &&
          power.PowerSource() == opos::kPowerSourceAc,
      "the AC came back: StatusUpdate 2001, PowerSource 2, and the power-supply unit reported 0");
  say(psu.SoftPowerOff(0) == opos::kNotClaimed, "SoftPowerOff is refused (nothing powers the terminal off)");
  say(psu.Close() == opos::kSuccess && power.Close() == opos::kSuccess, "closed both devices");
  say(board.stop() == 0, "stopped the simulator");
}

OPOS_DEMO_SECTION(700, smoke_tqpowso);

}  // namespace

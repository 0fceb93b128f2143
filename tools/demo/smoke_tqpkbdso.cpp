// The POS keyboard's Keylock (TqPKbdSO) in the main job: through the keyboard Port Object program
// (po/TqPKbdPO), which COM starts as a process of its own, against `opos-sim poskbd` in a process
// of its own; the store-data helper TqPKbdRS sends the keyboard its store-data command when the
// Port Object closes the port.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "co/keylock.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "sim/testing/sim_process.h"
#include "tools/demo/demo_support.h"

namespace {

using opos::demo::install;
using opos::demo::map_port;
using opos::demo::say;
using opos::demo::set_text;

const std::string kPort = "COM14";

// The host's frames the simulator has seen, one spaced-hex line each.
std::vector<std::string> Frames(sim::testing::SimProcess& keyboard) {
  std::vector<std::string> out;
  if (!keyboard.say("frames?") || keyboard.next_line() != "frames") return out;
  for (std::string line = keyboard.next_line(); !line.empty(); line = keyboard.next_line()) out.push_back(line);
  return out;
}

bool HasStoreData(const std::vector<std::string>& frames) {
  for (const std::string& f : frames)
    if (f.size() >= 14 && f.rfind("02 06 00", 0) == 0 && f.substr(12, 2) == "20") return true;
  return false;
}

void smoke_tqpkbdso_keylock() {
  std::printf("Keylock: TQPKBDSO through the keyboard Port Object on %s\n", kPort.c_str());
  if (!say(platform::com::succeeded(platform::com::register_server(TQPKBDSO_PATH, false)),
           "registered the Service Object module TqPKbdSO"))
    return;
  sim::testing::SimProcess registering(TQPKBDPO_PROGRAM, {"-RegServer"});
  if (!say(registering.wait() == 0, "registered the Port Object program TqPKbdPO as a local server")) return;
  const std::string vport = "demo-poskbd-" + std::to_string(getpid());
  sim::testing::SimProcess keyboard = sim::testing::SimProcess::opos_sim({"poskbd:12", "vport:" + vport});
  if (!say(keyboard.wait_ready(vport) && map_port(kPort, vport),
           "the POS keyboard simulator (model 12) runs in a process of its own on " + kPort))
    return;
  sim::testing::SimProcess helper(TQPKBDRS_PROGRAM, {});
  say(helper.started(), "started the store-data helper TqPKbdRS");

  const std::string name = "DemoPKbdKeylock";
  say(install("Keylock", name, "OPOS.Keylock.TqPOSKbSO.Keylock.1", kPort) &&
          set_text(opos::demo::device_key("Keylock", name), "Model", "K6175KB11") &&
          set_text(opos::demo::device_key("Keylock", name) + "\\Stat", "ModelName", ""),
      "installed the logical device \"" + name + "\"");
  {
    opos::co::Keylock keylock;
    std::vector<int32_t> seen;
    keylock.events().status_update = [&](int32_t s) { seen.push_back(s); };
    if (!say(keylock.Open(name) == opos::kSuccess, "opened it: COM started the Port Object program")) return;
    keylock.SetDeviceEnabled(true);
    say(keylock.DeviceEnabled(), "enabled it: key position " + std::to_string(keylock.KeyPosition()));
    keyboard.say("turn 2");
    opos::co::pump_until([&] { return keylock.KeyPosition() == 2; }, 10000);
    keyboard.say("turn 3");
    const bool two = opos::co::pump_until([&] { return seen.size() >= 2; }, 10000);
    say(two && seen[0] == 2 && seen[1] == 3,
        "the key turned twice: two StatusUpdate events (" +
            (two ? std::to_string(seen[0]) + ", " + std::to_string(seen[1]) : "?") + ")");
    say(keylock.Close() == opos::kSuccess, "closed it");
  }
  // The Port Object closes the port with its last connection and asks the helper for the
  // store-data command; the helper sends it on the port it then opens.
  bool stored = false;
  for (int i = 0; i < 100 && !stored; ++i) {
    stored = HasStoreData(Frames(keyboard));
    if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  say(stored, "at close the keyboard received the store-data command (02 06 00 nn 20) through the helper");
  sim::testing::SimProcess stop(TQPKBDRS_PROGRAM, {"/D"});
  say(stop.wait() == 0 && helper.wait() == 0, "ended the helper (TqPKbdRS /D)");
}

}  // namespace

OPOS_DEMO_SECTION(400, smoke_tqpkbdso_keylock);

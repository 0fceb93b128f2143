// The main job's section of the DKL POS keyboard: the device key written by the POS keyboard setup
// program, DKLOPOSKB's journal-record hook on the keyboard that `opos-sim keyboard` plays in a
// process of its own.
#include <cstdio>
#include <string>
#include <vector>

#include "co/pos_keyboard.h"
#include "dkl/DKLOPOSKBSetup/keyboard_setup.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "sim/testing/sim_process.h"
#include "tools/demo/demo_support.h"
#include "tools/ui/host.h"

namespace {

using namespace opos::demo;

void smoke_dkl_pos_keyboard() {
  std::printf("POSKeyboard: DKLOPOSKB on a journal-record hook of the simulated keyboard\n");
  if (!say(platform::com::succeeded(platform::com::register_server(DKLOPOSKB_PATH, false)),
           "registered the Service Object module"))
    return;
  // The key as the POS keyboard setup program writes it, CapKeyUp clear, through its dialog's
  // model without a window.
  opos::ui::ScriptedHost host;
  host.set_on_unexpected([](const std::string& what) { say(false, "DKLOPOSKBSetup: " + what); });
  dkl::KeyboardSetup setup(host);
  setup.Load();
  setup.Type(dkl::KeyboardSetup::kNames, "DemoDklKeyboard");
  setup.Click(dkl::KeyboardSetup::kAdd);
  say(setup[dkl::KeyboardSetup::kNames].FindExact("DemoDklKeyboard") >= 0 &&
          !setup[dkl::KeyboardSetup::kCapKeyUp].checked(),
      "DKLOPOSKBSetup added the logical device \"DemoDklKeyboard\", writing:");
  say(print_values(device_key("POSKeyboard", "DemoDklKeyboard")) == 5, "5 values, CapKeyUp 0");
  sim::testing::SimProcess keyboard = sim::testing::SimProcess::opos_sim({"keyboard"});
  if (!say(keyboard.wait_ready("keyboard"), "started the keyboard simulator, a process of its own")) return;

  opos::co::POSKeyboard pos_keyboard;
  struct Key {
    int32_t status, data;
  };
  std::vector<Key> keys;
  pos_keyboard.events().data = [&](int32_t status) { keys.push_back({status, pos_keyboard.POSKeyData()}); };
  if (!say(pos_keyboard.Open("DemoDklKeyboard") == opos::kSuccess, "opened it through the POSKeyboard Control Object"))
    return;
  say(pos_keyboard.ClaimDevice(1000) == opos::kSuccess, "claimed it: its journal-record hook is installed");
  say(keyboard.say("reading?") && keyboard.next_line() == "reading yes", "the hook reads the keyboard");
  pos_keyboard.SetDeviceEnabled(true);
  pos_keyboard.SetDataEventEnabled(true);
  say(pos_keyboard.DeviceEnabled() && pos_keyboard.ResultCode() == opos::kSuccess, "enabled it");
  keyboard.say("type 1e 9e");  // A pressed and released
  const bool arrived = opos::co::pump_until([&] { return !keys.empty(); }, 10000);
  char data[16] = "(none)";
  if (arrived) std::snprintf(data, sizeof data, "0x%02X", static_cast<uint32_t>(keys.front().data));
  say(arrived && keys.front().status == opos::kKbdKeyDown && keys.front().data == 0x41,
      std::string("typed A: SOData(1) with POSKeyData ") + data);
  say(pos_keyboard.Close() == opos::kSuccess, "closed it");
  say(keyboard.stop() == 0, "stopped the keyboard simulator");
}

OPOS_DEMO_SECTION(810, smoke_dkl_pos_keyboard);

}  // namespace

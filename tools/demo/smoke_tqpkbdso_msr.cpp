// The POS keyboard's MSR (TqPKbdSO) in the main job: through the keyboard Port Object program
// (po/TqPKbdPO), which COM starts as a process of its own, against `opos-sim poskbd` in a process
// of its own. A card swiped on the keyboard becomes a DataEvent with its track and card fields; a
// card with a parity error on track 1 an ErrorEvent with that track's code.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "co/msr.h"
#include "opos/msr.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "sim/testing/sim_process.h"
#include "tools/demo/demo_support.h"

namespace {

using opos::demo::install;
using opos::demo::map_port;
using opos::demo::say;
using opos::demo::set_text;

const std::string kPort = "COM15";

std::string Narrow(const opos::co::BStr& s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c);
  return out;
}

void smoke_tqpkbdso_msr() {
  std::printf("MSR: TQPKBDSO through the keyboard Port Object on %s\n", kPort.c_str());
  if (!say(platform::com::succeeded(platform::com::register_server(TQPKBDSO_PATH, false)),
           "registered the Service Object module TqPKbdSO"))
    return;
  sim::testing::SimProcess registering(TQPKBDPO_PROGRAM, {"-RegServer"});
  if (!say(registering.wait() == 0, "registered the Port Object program TqPKbdPO as a local server")) return;
  const std::string vport = "demo-poskbd-msr-" + std::to_string(getpid());
  sim::testing::SimProcess keyboard = sim::testing::SimProcess::opos_sim({"poskbd:13", "vport:" + vport});
  // The keyboard's reader reads ISO tracks 1, 2 and 3.
  if (!say(keyboard.wait_ready(vport) && keyboard.say("reader-kind 4") && map_port(kPort, vport),
           "the POS keyboard simulator (model 13, ISO 1/2/3 reader) runs in a process of its own on " + kPort))
    return;

  const std::string name = "DemoPKbdMsr";
  const std::string key = opos::demo::device_key("MSR", name);
  say(install("MSR", name, "OPOS.MSR.TqPOSKbSO.MSR.1", kPort) && set_text(key, "Model", "K6183K11") &&
          set_text(key, "MSRType", "ISO123") && set_text(key, "Version_Behavior", "1.3.0") &&
          set_text(key + "\\Stat", "ModelName", ""),
      "installed the logical device \"" + name + "\" (MSRType ISO123, Version_Behavior 1.3.0)");
  opos::co::MSR msr;
  int data = 0;
  int32_t error_extended = -1;
  msr.events().data = [&](int32_t) { ++data; };
  msr.events().error = [&](int32_t, int32_t extended, int32_t, int32_t*) { error_extended = extended; };
  if (!say(msr.Open(name) == opos::kSuccess, "opened it: COM started the Port Object program")) return;
  if (!say(msr.ClaimDevice(3000) == opos::kSuccess, "claimed it")) return;
  msr.SetDeviceEnabled(true);
  msr.SetDataEventEnabled(true);
  msr.SetErrorReportingType(opos::kMsrErrorTrack);
  say(msr.DeviceEnabled(), "enabled it, errors reported by track");

  keyboard.say("card 1 B4111111111111111^DOE/JOHN^2512101 2 4111111111111111=2512101");
  const bool read = opos::co::pump_until([&] { return data > 0; }, 10000);
  say(read && Narrow(msr.Track2Data()) == "4111111111111111=2512101" &&
          Narrow(msr.AccountNumber()) == "4111111111111111",
      "a card swiped: DataEvent, Track2Data \"" + Narrow(msr.Track2Data()) + "\", AccountNumber \"" +
          Narrow(msr.AccountNumber()) + "\", Surname \"" + Narrow(msr.Surname()) + "\"");

  msr.SetDataEventEnabled(true);
  keyboard.say("card 1 B4111111111111111^DOE/JOHN^2512101!parity 2 4111111111111111=2512101");
  const bool failed = opos::co::pump_until([&] { return error_extended >= 0; }, 10000);
  say(failed && (error_extended & 0xFF) == opos::kExtendedMsrParity,
      "a card with a parity error on track 1: ErrorEvent, extended code " + std::to_string(error_extended & 0xFF) +
          " for track 1");
  say(msr.Close() == opos::kSuccess, "closed it");
}

}  // namespace

OPOS_DEMO_SECTION(401, smoke_tqpkbdso_msr);

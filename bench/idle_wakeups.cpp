// What an idle device costs: each device class opened, claimed and enabled against its simulator
// (a process of its own, so that only the application's threads are counted), then left alone
// while the application's thread waits for events (bench/idle.h measures it).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bench/idle.h"
#include "bench/latency.h"
#include "co/cash_drawer.h"
#include "co/keylock.h"
#include "co/line_display.h"
#include "co/msr.h"
#include "co/pos_keyboard.h"
#include "co/pos_printer.h"
#include "co/power_supply_unit.h"
#include "co/scanner.h"
#include "co/tone_indicator.h"
#include "opos/line_display.h"
#include "opos/rkbd_port_object.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/serial/port_map.h"
#include "platform/sync/sync.h"
#include "sim/rkbdpo/rkbd_po_control.h"
#include "sim/testing/sim_process.h"

namespace reg = platform::registry;

using bench::MeasureIdle;

namespace {

std::string VportName(const char* what) { return std::string("idle-") + what + "-" + std::to_string(getpid()); }

void BM_IdleScanner(benchmark::State& state) {
  const std::string vport = VportName("scanner");
  if (platform::com::failed(platform::com::register_server(TQSCANSO_PATH, false)) ||
      !bench::install("Scanner", "IdleScanner", "OPOS.SCANNER.TQSCANSO.HALVERN.1", "COM4", vport)) {
    state.SkipWithError("cannot install the scanner");
    return;
  }
  sim::testing::SimProcess simulator = sim::testing::SimProcess::opos_sim({"scanner", "vport:" + vport});
  if (!simulator.wait_ready(vport)) {
    state.SkipWithError("the scanner simulator did not start");
    return;
  }
  opos::co::Scanner scanner;
  if (scanner.Open("IdleScanner") != opos::kSuccess || scanner.ClaimDevice(3000) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the scanner");
    return;
  }
  scanner.SetDeviceEnabled(true);
  scanner.SetDataEventEnabled(true);
  MeasureIdle(state, "none");
  scanner.Close();
}

// One class of the control board against the board simulator.
template <class ControlObject>
void IdleOnBoard(benchmark::State& state, const std::string& device_class, const std::string& prog_id,
                 const std::string& asked_for) {
  const std::string vport = VportName("kcb");
  if (platform::com::failed(platform::com::register_server(TQKCBSO_PATH, false)) ||
      !bench::install(device_class, "IdleDevice", prog_id, "COM10", vport)) {
    state.SkipWithError("cannot install the device");
    return;
  }
  sim::testing::SimProcess board = sim::testing::SimProcess::opos_sim({"kcb", "vport:" + vport});
  if (!board.wait_ready(vport)) {
    state.SkipWithError("the board simulator did not start");
    return;
  }
  ControlObject device;
  if (device.Open("IdleDevice") != opos::kSuccess || device.ClaimDevice(3000) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the device");
    return;
  }
  device.SetDeviceEnabled(true);
  MeasureIdle(state, asked_for);
  device.Close();
}

void BM_IdleCashDrawer(benchmark::State& state) {
  IdleOnBoard<opos::co::CashDrawer>(state, "CashDrawer", "OPOS.CashDrawer.TqKCBSO.CashDrawer.1",
                                    "the statistics saver, every 60 s while claimed (0.017/s)");
}

void BM_IdlePowerSupplyUnit(benchmark::State& state) {
  IdleOnBoard<opos::co::PowerSupplyUnit>(state, "TqPowerSupplyUnit", "Talmaro.PSU.TqKCBSO.PSU.1", "none");
}

// One class of the remote keyboard through the Port Object simulator's program; `claimable`
// classes are claimed before they are enabled.
template <class ControlObject>
void IdleOnRemoteKeyboard(benchmark::State& state, const std::string& device_class, const std::string& prog_id,
                          bool claimable, const std::string& asked_for) {
  if (platform::com::failed(platform::com::register_server(TQRKBDSO_PATH, false)) ||
      platform::com::failed(sim::RKbdPOControl::RegisterProgram(RKBD_PO_SIM_PROGRAM)) ||
      !bench::install(device_class, "IdleDevice", prog_id, "COM7")) {
    state.SkipWithError("cannot install the device");
    return;
  }
  sim::RKbdPOControl po;
  if (platform::com::failed(po.Connect())) {
    state.SkipWithError("the Port Object simulator did not start");
    return;
  }
  po.Reset();
  po.SetPropertyNumber(opos::rkbdpo::kKeyboardReady, 1);
  po.SetNamedEvent("RurIvuPO_CTS_COM7", true);
  po.SetPropertyNumber(opos::rkbdpo::kKeyPosition, 1);
  po.SetKeyPosition("COM7", 1);
  ControlObject device;
  if (device.Open("IdleDevice") != opos::kSuccess || (claimable && device.ClaimDevice(3000) != opos::kSuccess)) {
    state.SkipWithError("cannot open and claim the device");
    return;
  }
  device.SetDeviceEnabled(true);
  if (!device.DeviceEnabled()) {
    state.SkipWithError("cannot enable the device");
    return;
  }
  MeasureIdle(state, asked_for);
  device.Close();
}

void BM_IdleKeylock(benchmark::State& state) {
  IdleOnRemoteKeyboard<opos::co::Keylock>(
      state, "Keylock", "OPOS.Keylock.TqRKbdSO.Keylock.1", false,
      "the key-position poll, every PeekInterval (100 ms: 10/s), and the statistics saver, every 60 s");
}

// The input classes' wake-ups.
constexpr const char* kInputAskedFor =
    "the input thread's poll of the Port Object's records and the power, every PeekInterval (100 ms: 10/s), and the "
    "statistics saver, every 60 s while claimed";

void BM_IdleMSR(benchmark::State& state) {
  IdleOnRemoteKeyboard<opos::co::MSR>(state, "MSR", "OPOS.MSR.TqRKbdSO.MSR.1", true, kInputAskedFor);
}

void BM_IdlePOSKeyboard(benchmark::State& state) {
  IdleOnRemoteKeyboard<opos::co::POSKeyboard>(state, "POSKeyboard", "OPOS.POSKeyboard.TqRKbdSO.POSKey.1", true,
                                              kInputAskedFor);
}

void BM_IdleToneIndicator(benchmark::State& state) {
  IdleOnRemoteKeyboard<opos::co::ToneIndicator>(
      state, "ToneIndicator", "OPOS.ToneIndicator.TqRKbdSO.Tone.1", true,
      "the output thread's poll of the buzzer and the power, every PeekInterval (250 ms: 4/s), from open to "
      "close, and the statistics saver, every 60 s while claimed");
}

void BM_IdleRemoteLineDisplay(benchmark::State& state) {
  IdleOnRemoteKeyboard<opos::co::LineDisplay>(
      state, "LineDisplay", "OPOS.LineDisplay.TqRKbdSO.LineDisplay.1", true,
      "the statistics saver, every 60 s while claimed (0.017/s); no refresh thread without MaxWindows");
}

// The thermal printer (journal and receipt, no slip): its port thread waits for bytes, queued
// commands and the power-fail event, and while the power has failed for the event's reset; with a
// slip station the status monitor polls every 500 ms while a slip is being inserted or removed,
// which does not happen here. `power_failed`: the power-fail event is set once the printer is
// enabled and stays set while the printer is left alone.
void IdlePrinter(benchmark::State& state, bool power_failed) {
  const std::string vport = VportName("printer");
  const std::string key = std::string(opos::kServiceOposKey) + "\\POSPrinter\\IdlePrinter";
  if (platform::com::failed(platform::com::register_server(TQPRTSO_PATH, false)) ||
      !bench::install("POSPrinter", "IdlePrinter", "OPOS.POSPrinter.TqPrtSO.Thermal.1", "COM12", vport) ||
      !bench::set_text(key, "Model", "Thermal") || !bench::set_text(key, "Present_Journal", "True") ||
      !bench::set_text(key, "Present_Receipt", "True")) {
    state.SkipWithError("cannot install the printer");
    return;
  }
  sim::testing::SimProcess simulator = sim::testing::SimProcess::opos_sim({"printer", "vport:" + vport});
  if (!simulator.wait_ready(vport)) {
    state.SkipWithError("the printer simulator did not start");
    return;
  }
  auto power_fail = platform::sync::Event::create("Orvanta PowerFail Event", true, false);
  if (!power_fail) {
    state.SkipWithError("cannot make the power-fail event");
    return;
  }
  opos::co::POSPrinter printer;
  if (printer.Open("IdlePrinter") != opos::kSuccess || printer.ClaimDevice(3000) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the printer");
    return;
  }
  printer.SetDeviceEnabled(true);
  if (printer.ResultCode() != opos::kSuccess) {
    state.SkipWithError("cannot enable the printer");
    return;
  }
  if (power_failed) power_fail.object->set();
  MeasureIdle(state, "none (the slip poll every 500 ms only during a slip insertion or removal)");
  power_fail.object->reset();
  printer.Close();
}

void BM_IdlePrinter(benchmark::State& state) { IdlePrinter(state, false); }
void BM_IdlePrinterPowerFailed(benchmark::State& state) { IdlePrinter(state, true); }

// The serial VFD with windows, so that its refresh thread is there: idle, and with a marquee
// running.
void IdleLineDisplay(benchmark::State& state, bool marquee, const std::string& asked_for) {
  const std::string vport = VportName(marquee ? "vfd-marquee" : "vfd");
  const std::string key = std::string(opos::kServiceOposKey) + "\\LineDisplay\\IdleVfd";
  if (platform::com::failed(platform::com::register_server(TQVFDSO_PATH, false)) ||
      !bench::install("LineDisplay", "IdleVfd", "OPOS.LINEDISPLAY.tqvfdso.vq40.1", "COM8", vport) ||
      !bench::set_text(key, "MaxWindows", "2")) {
    state.SkipWithError("cannot install the display");
    return;
  }
  sim::testing::SimProcess simulator = sim::testing::SimProcess::opos_sim({"vfd", "vport:" + vport});
  if (!simulator.wait_ready(vport)) {
    state.SkipWithError("the display simulator did not start");
    return;
  }
  opos::co::LineDisplay display;
  if (display.Open("IdleVfd") != opos::kSuccess || display.ClaimDevice(3000) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the display");
    return;
  }
  display.SetDeviceEnabled(true);
  const std::string text = "Welcome";
  display.DisplayText(opos::co::BStr(text.begin(), text.end()), 0);
  if (marquee) {
    const std::string walk = "a marquee walking over a forty-column window";
    display.CreateWindow(1, 0, 1, 20, 1, 40);
    display.DisplayText(opos::co::BStr(walk.begin(), walk.end()), 0);
    display.SetMarqueeUnitWait(100);
    display.SetMarqueeType(opos::disp::kMarqueeLeft);
    if (display.ResultCode() != opos::kSuccess) {
      state.SkipWithError("the marquee did not start");
      return;
    }
  }
  MeasureIdle(state, asked_for);
  display.Close();
}

void BM_IdleLineDisplay(benchmark::State& state) {
  IdleLineDisplay(state, false,
                  "the statistics refresh, every 60 s while claimed (0.017/s); nothing without a marquee");
}

void BM_IdleLineDisplayMarquee(benchmark::State& state) {
  IdleLineDisplay(state, true,
                  "while a marquee runs: a step every MarqueeUnitWait (100 ms: 10/s), each the refresh thread's "
                  "pass and the row's write and answer on the port; goal: one wake-up a step plus its refresh");
}

// The PS/2 POS keyboard's POSKeyboard, its keyboard a process of its own.
void IdleWedgePosKeyboard(benchmark::State& state, bool focus_independent, const std::string& asked_for) {
  const std::string key = std::string(opos::kServiceOposKey) + "\\POSKeyboard\\IdleWedgePosKeyboard";
  if (platform::com::failed(platform::com::register_server(TQKBDSO_PATH, false)) ||
      !bench::set_text(key, "", "OPOS.POSKeyboard.tqkbdso.tqkbd.1") ||
      !bench::set_text(key, "Focus_Independent", focus_independent ? "True" : "False")) {
    state.SkipWithError("cannot install the POS keyboard");
    return;
  }
  sim::testing::SimProcess keyboard = sim::testing::SimProcess::opos_sim({"keyboard"});
  if (!keyboard.wait_ready("keyboard")) {
    state.SkipWithError("the POS keyboard simulator did not start");
    return;
  }
  opos::co::POSKeyboard pos_keyboard;
  if (pos_keyboard.Open("IdleWedgePosKeyboard") != opos::kSuccess || pos_keyboard.ClaimDevice(5000) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the POS keyboard");
    return;
  }
  pos_keyboard.SetDeviceEnabled(true);
  pos_keyboard.SetDataEventEnabled(true);
  MeasureIdle(state, asked_for);
  pos_keyboard.Close();
}

void BM_IdleWedgePosKeyboard(benchmark::State& state) { IdleWedgePosKeyboard(state, false, "none"); }

void BM_IdleWedgePosKeyboardFocusIndependent(benchmark::State& state) {
  IdleWedgePosKeyboard(state, true, "the input thread's ring poll, every PeekInterval (150 ms: 6.7/s)");
}

// The PS/2 POS keyboard's MSR and Keylock, the keyboard a process of its own.
template <class CO>
void IdleWedgeDevice(benchmark::State& state, const char* module, const char* device_class, const char* prog_id,
                     bool claim, const std::string& asked_for) {
  const std::string name = std::string("IdleWedge") + device_class;
  if (platform::com::failed(platform::com::register_server(module, false)) ||
      !bench::set_text(std::string(opos::kServiceOposKey) + "\\" + device_class + "\\" + name, "", prog_id)) {
    state.SkipWithError("cannot install the device");
    return;
  }
  sim::testing::SimProcess keyboard = sim::testing::SimProcess::opos_sim({"keyboard"});
  if (!keyboard.wait_ready("keyboard")) {
    state.SkipWithError("the POS keyboard simulator did not start");
    return;
  }
  CO device;
  if (device.Open(name) != opos::kSuccess || (claim && device.ClaimDevice(5000) != opos::kSuccess)) {
    state.SkipWithError("cannot open the device");
    return;
  }
  device.SetDeviceEnabled(true);
  MeasureIdle(state, asked_for);
  device.Close();
}

void BM_IdleWedgeMSR(benchmark::State& state) {
  IdleWedgeDevice<opos::co::MSR>(state, TQMSRSO_PATH, "MSR", "OPOS.MSR.tqmsrso.tqkbd.1", true,
                                 "the input thread's look at the card section, every PeekInterval (250 ms: 4/s)");
}

void BM_IdleWedgeKeylock(benchmark::State& state) {
  IdleWedgeDevice<opos::co::Keylock>(state, TQKLKSO_PATH, "Keylock", "OPOS.Keylock.tqklkso.tqkbd.1", false,
                                     "the owner's look at the key section, every PeekInterval (300 ms: 3.3/s)");
}

BENCHMARK(BM_IdleScanner)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCashDrawer)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdlePowerSupplyUnit)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleKeylock)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdlePrinter)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdlePrinterPowerFailed)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleMSR)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdlePOSKeyboard)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleToneIndicator)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleWedgePosKeyboard)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleWedgePosKeyboardFocusIndependent)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleWedgeMSR)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleWedgeKeylock)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleRemoteLineDisplay)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleLineDisplay)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleLineDisplayMarquee)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

// What an idle DKL device costs: each DKL Service Object opened, claimed and enabled against its
// simulator in a process of its own, then left alone while the application's thread waits for
// events (bench/idle.h measures it).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "bench/idle.h"
#include "bench/latency.h"
#include "co/cash_drawer.h"
#include "co/line_display.h"
#include "co/pos_keyboard.h"
#include "opos/line_display.h"
#include "platform/com/client.h"
#include "sim/testing/sim_process.h"

namespace {

using bench::MeasureIdle;

void BM_IdleDklCashDrawer(benchmark::State& state) {
  const std::string key = std::string(opos::kServiceOposKey) + "\\CashDrawer\\IdleDklDrawer";
  bool ok = platform::com::succeeded(platform::com::register_server(BRNIT8XCD_PATH, false)) &&
            bench::set_text(key, "", "BRNIT8XCD.SO") &&
            bench::set_text("SOFTWARE\\OLEforRetail\\ServiceInfo\\DKL OPOS", "Directory", DKLDRV01_DIR);
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{{"DrawerNumber", "1"},
                                                                                    {"GPIO", "0"},
                                                                                    {"OpenAddr", "640"},
                                                                                    {"Open1", "1"},
                                                                                    {"Open2", "2"},
                                                                                    {"Sleep", "200"},
                                                                                    {"StatusAddr", "640"},
                                                                                    {"StatusMask", "1"},
                                                                                    {"Close", "0"}})
    ok = ok && bench::set_text(key, name, value);
  if (!ok) {
    state.SkipWithError("cannot install the drawer");
    return;
  }
  sim::testing::SimProcess board = sim::testing::SimProcess::opos_sim({"superio-drawer:VRQ"});
  if (board.first_line() != "ready superio-drawer VRQ") {
    state.SkipWithError("the board simulator did not start");
    return;
  }
  opos::co::CashDrawer drawer;
  if (drawer.Open("IdleDklDrawer") != opos::kSuccess || drawer.ClaimDevice(1000) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the drawer");
    return;
  }
  drawer.SetDeviceEnabled(true);
  MeasureIdle(state, "none");
  drawer.Close();
}

void BM_IdleDklPosKeyboard(benchmark::State& state) {
  const std::string key = std::string(opos::kServiceOposKey) + "\\POSKeyboard\\IdleDklKeyboard";
  if (platform::com::failed(platform::com::register_server(DKLOPOSKB_PATH, false)) ||
      !bench::set_text(key, "", "DKLOPOSKB.DKLOPOSKBImpl.1")) {
    state.SkipWithError("cannot install the keyboard");
    return;
  }
  sim::testing::SimProcess keyboard = sim::testing::SimProcess::opos_sim({"keyboard"});
  if (!keyboard.wait_ready("keyboard")) {
    state.SkipWithError("the keyboard simulator did not start");
    return;
  }
  opos::co::POSKeyboard pos_keyboard;
  if (pos_keyboard.Open("IdleDklKeyboard") != opos::kSuccess || pos_keyboard.ClaimDevice(0) != opos::kSuccess ||
      !keyboard.say("reading?") || keyboard.next_line() != "reading yes") {
    state.SkipWithError("cannot open and claim the keyboard");
    return;
  }
  pos_keyboard.SetDeviceEnabled(true);
  pos_keyboard.SetDataEventEnabled(true);
  MeasureIdle(state, "none");
  pos_keyboard.Close();
}

// The display claimed and enabled; with `marquee`, a left marquee held (MarqueeType 0) in the
// format `format`, whose thread sleeps until the type changes (it polled every 20 ms, 10 ms in
// the left walk).
void IdleDklLineDisplay(benchmark::State& state, bool marquee, int32_t format, const std::string& asked_for) {
  const std::string vport = "idle-dklld-" + std::to_string(getpid());
  const std::string key = std::string(opos::kServiceOposKey) + "\\LineDisplay\\IdleDklDisplay";
  if (platform::com::failed(platform::com::register_server(DKLOPOSLD_PATH, false)) ||
      !bench::install("LineDisplay", "IdleDklDisplay", "DKLOPOSLD.so.1", "COM7", vport) ||
      !bench::set_text(key, "PortNumber", "7")) {
    state.SkipWithError("cannot install the display");
    return;
  }
  sim::testing::SimProcess display = sim::testing::SimProcess::opos_sim({"dkl-display", "vport:" + vport});
  if (!display.wait_ready(vport)) {
    state.SkipWithError("the display simulator did not start");
    return;
  }
  opos::co::LineDisplay ld;
  if (ld.Open("IdleDklDisplay") != opos::kSuccess || ld.ClaimDevice(0) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the display");
    return;
  }
  ld.SetDeviceEnabled(true);
  if (marquee) {
    ld.CreateWindow(0, 0, 1, 20, 1, 40);
    ld.DisplayText(u"0123456789ABCDEFGHIJabcdefghijKLMNOPQRST", 0);
    ld.SetMarqueeFormat(format);
    ld.SetMarqueeUnitWait(10);
    ld.SetMarqueeType(opos::disp::kMarqueeLeft);
    ld.SetMarqueeType(opos::disp::kMarqueeNone);
  }
  MeasureIdle(state, asked_for);
  ld.Close();
}

void BM_IdleDklLineDisplay(benchmark::State& state) { IdleDklLineDisplay(state, false, 0, "none"); }
void BM_IdleDklLineDisplayHeldMarquee(benchmark::State& state) {
  IdleDklLineDisplay(state, true, opos::disp::kMarqueePlace, "none while held (was the held marquee's poll, 50/s)");
}
void BM_IdleDklLineDisplayHeldLeftWalk(benchmark::State& state) {
  IdleDklLineDisplay(state, true, opos::disp::kMarqueeWalk, "none while held (was the held left walk's poll, 100/s)");
}

}  // namespace

BENCHMARK(BM_IdleDklLineDisplay)->Name("IdleDklLineDisplay")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleDklLineDisplayHeldMarquee)
    ->Name("IdleDklLineDisplayHeldMarquee")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleDklLineDisplayHeldLeftWalk)
    ->Name("IdleDklLineDisplayHeldLeftWalk")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleDklPosKeyboard)->Name("IdleDklPosKeyboard")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleDklCashDrawer)->Name("IdleDklCashDrawer")->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

// The PnP LineDisplay against its simulator (a process of its own):
// - idle wake-ups of an enabled display without windows (goal 0; the device asks for its event
//   thread every 10 s and its screen saver every 200 ms, which here sleep until there is work or
//   the saver is due) and with windows (the refresh thread every MarqueeRefreshInterval);
// - the USB cable put back to StatusUpdate 2001, next to the 1500 ms the display must stay.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/idle.h"
#include "bench/latency.h"
#include "co/line_display.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "sim/testing/sim_process.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kReplugs = 5;

std::string Ask(sim::testing::SimProcess& display, const std::string& command) {
  return display.say(command) ? display.next_line(std::chrono::seconds(20)) : "";
}

// The display installed on a USB port, played by opos-sim evfd.
struct Display {
  Display(benchmark::State& state, const std::string& max_windows) {
    vport = "bench-evfd-" + std::to_string(getpid()) + "-" + max_windows;
    const std::string port = "COM3" + max_windows;
    const std::string key = std::string(opos::kServiceOposKey) + "\\LineDisplay\\BenchEvfd";
    if (platform::com::failed(platform::com::register_server(TQEVFDSO_PATH, false)) ||
        !bench::install("LineDisplay", "BenchEvfd", "OPOS.LineDisplay.TqEVFDSO.1", port, vport) ||
        !bench::set_text(key, "PortType", "USB_VCOM") || !bench::set_text(key, "MaxWindows", max_windows) ||
        !bench::set_text(key, "MarqueeRefreshInterval", "100") || !bench::set_text(key + "\\Stat", "ModelName", "")) {
      state.SkipWithError("cannot install the display");
      return;
    }
    simulator = std::make_unique<sim::testing::SimProcess>(sim::testing::SimProcess::opos_sim({"evfd", port, "--usb"}));
    if (!simulator->wait_ready(vport)) {
      state.SkipWithError("the display simulator did not start");
      return;
    }
    ld.events().status_update = [this](int32_t s) { statuses.push_back(s); };
    if (ld.Open("BenchEvfd") != opos::kSuccess || ld.ClaimDevice(3000) != opos::kSuccess) {
      state.SkipWithError("cannot open and claim the display");
      return;
    }
    ld.SetPowerNotify(opos::kPowerNotifyEnabled);
    ld.SetDeviceEnabled(true);
    // The enable's own StatusUpdate 2001 (with power reporting) comes first.
    opos::co::pump_until(
        [&] { return max_windows == "0" || std::find(statuses.begin(), statuses.end(), 2001) != statuses.end(); },
        5000);
    ready = ld.DeviceEnabled();
  }
  ~Display() {
    ld.Close();
    if (simulator) simulator->stop();
  }
  std::string vport;
  std::unique_ptr<sim::testing::SimProcess> simulator;
  opos::co::LineDisplay ld;
  std::vector<int32_t> statuses;
  bool ready = false;
};

void BM_IdleEvfdWithoutWindows(benchmark::State& state) {
  Display display(state, "0");
  if (!display.ready) return;
  bench::MeasureIdle(state, "the event thread every 10 s, the screen saver every 200 ms");
}
BENCHMARK(BM_IdleEvfdWithoutWindows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleEvfdWithWindows(benchmark::State& state) {
  Display display(state, "2");
  if (!display.ready) return;
  bench::MeasureIdle(state, "the refresh thread every MarqueeRefreshInterval (100 ms)");
}
BENCHMARK(BM_IdleEvfdWithWindows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EvfdReplugToOnline(benchmark::State& state) {
  Display display(state, "1");
  if (!display.ready) return;
  std::vector<double> us;
  auto came = [&](int32_t s) {
    return opos::co::pump_until(
        [&] { return std::find(display.statuses.begin(), display.statuses.end(), s) != display.statuses.end(); },
        10000);
  };
  for (auto _ : state) {
    for (int i = 0; i < kReplugs; ++i) {
      display.statuses.clear();
      Ask(*display.simulator, "unplug");
      if (!came(opos::kPowerOffOffline)) break;
      const auto start = Clock::now();
      Ask(*display.simulator, "replug");
      if (!came(opos::kPowerOnline)) break;
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  bench::report_latencies(state, us);
  state.SetLabel("reference: the 1500 ms the display must stay back");
}
BENCHMARK(BM_EvfdReplugToOnline)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

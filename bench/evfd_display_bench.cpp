// The PnP LineDisplay against its simulator (a process of its own):
// - idle wake-ups of an enabled display without windows (goal 0; the device asks for its event
//   thread every 10 s and its screen saver every 200 ms, which here sleep until there is work or
//   the saver is due) and with windows (the refresh thread every MarqueeRefreshInterval);
// - the USB cable put back to StatusUpdate 2001, next to the 1500 ms the display must stay;
// - DisplayText to the last byte of its row at the display on a line paced at 9600 baud (the
//   simulator in this process here, to see the row arrive), next to the row packet's wire time;
// - marquee steps a second at MarqueeUnitWait 50, and the idle wake-ups with a window and no
//   marquee.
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
#include "sim/evfd_device.h"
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
  bench::MeasureIdle(state, "none (the refresh thread waits for a change while no marquee runs)");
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

void BM_IdleEvfdWithAWindowAndNoMarquee(benchmark::State& state) {
  Display display(state, "2");
  if (!display.ready) return;
  display.ld.CreateWindow(0, 0, 1, 10, 1, 10);
  display.ld.DisplayText(u"idle", 0);
  bench::MeasureIdle(state, "none (the refresh thread waits for a change while no marquee runs)");
}
BENCHMARK(BM_IdleEvfdWithAWindowAndNoMarquee)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The display played in this process, on a line paced at the host's settings unless asked not to.
struct PacedDisplay {
  PacedDisplay(benchmark::State& state, const std::vector<std::pair<std::string, std::string>>& values,
               bool pace = true) {
    const std::string vport = "bench-evfd-paced-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    const std::string key = std::string(opos::kServiceOposKey) + "\\LineDisplay\\BenchPaced";
    bool ok = platform::com::succeeded(platform::com::register_server(TQEVFDSO_PATH, false)) &&
              bench::install("LineDisplay", "BenchPaced", "OPOS.LineDisplay.TqEVFDSO.1", "COM39", vport) &&
              bench::set_text(key + "\\Stat", "ModelName", "");
    for (const auto& [name, value] : values) ok = ok && bench::set_text(key, name, value);
    if (!ok) {
      state.SkipWithError("cannot install the display");
      return;
    }
    sim::SimulatorOptions paced;
    paced.vport.pace = pace;
    auto device = std::make_unique<sim::EvfdDevice>();
    evfd = device.get();
    simulator = std::make_unique<sim::Simulator>(std::move(device), vport, paced);
    if (ld.Open("BenchPaced") != opos::kSuccess || ld.ClaimDevice(3000) != opos::kSuccess) {
      state.SkipWithError("cannot open and claim the display");
      return;
    }
    ld.SetDeviceEnabled(true);
    ready = ld.DeviceEnabled();
  }
  ~PacedDisplay() { ld.Close(); }
  static inline int count = 0;
  sim::EvfdDevice* evfd = nullptr;
  std::unique_ptr<sim::Simulator> simulator;
  opos::co::LineDisplay ld;
  bool ready = false;
};

void BM_EvfdDisplayTextToTheRow(benchmark::State& state) {
  PacedDisplay display(state, {});
  if (!display.ready) return;
  std::vector<double> us;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      const std::string text = "Item " + std::to_string(1000 + i) + "      12.34";  // 20 characters
      const auto start = Clock::now();
      display.ld.DisplayTextAt(0, 0, opos::co::BStr(text.begin(), text.end()), 0);
      if (!display.evfd->wait_row(0, text)) break;
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  bench::report_latencies(state, us);
  state.SetLabel("reference: the row packet's 26 bytes at 9600 baud take 27 ms on the wire");
}
BENCHMARK(BM_EvfdDisplayTextToTheRow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EvfdMarqueeStepsPerSecond(benchmark::State& state) {
  PacedDisplay display(state, {{"MaxWindows", "1"}, {"MarqueeRefreshInterval", "10"}}, false);
  if (!display.ready) return;
  opos::co::LineDisplay& ld = display.ld;
  ld.CreateWindow(0, 0, 1, 20, 1, 40);
  ld.SetMarqueeType(5);
  ld.DisplayText(u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd", 0);
  ld.SetMarqueeUnitWait(50);
  ld.SetMarqueeRepeatWait(0);
  (void)ld.State();
  display.evfd->clear_host_bytes();
  double per_second = 0;
  for (auto _ : state) {
    ld.SetMarqueeType(3);
    opos::co::pump_until([] { return false; }, 3000);
    per_second = static_cast<double>(display.evfd->row_history(0).size()) / 3.0;
    ld.SetMarqueeType(0);
  }
  state.counters["steps_per_s"] = per_second;
  state.SetLabel("MarqueeUnitWait 50 allows 20 a second at most");
}
BENCHMARK(BM_EvfdMarqueeStepsPerSecond)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

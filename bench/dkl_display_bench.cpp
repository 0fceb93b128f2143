// The DKL line display's output: how long a DisplayText takes to reach the display's row on a line
// paced at 9600 baud (beside the time its bytes need on that wire), and how many steps a left
// marquee makes in a second (beside what its unit wait asks for).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/latency.h"
#include "co/line_display.h"
#include "opos/line_display.h"
#include "platform/com/client.h"
#include "sim/dkl_display.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTexts = 50;
constexpr int kUnitWaitMs = 20;

opos::co::BStr W(const std::string& s) { return opos::co::BStr(s.begin(), s.end()); }

// The display on COM6, paced as the wire is, opened, claimed and enabled.
bool Install(const std::string& vport) {
  const std::string key = std::string(opos::kServiceOposKey) + "\\LineDisplay\\BenchDklDisplay";
  return platform::com::succeeded(platform::com::register_server(DKLOPOSLD_PATH, false)) &&
         bench::install("LineDisplay", "BenchDklDisplay", "DKLOPOSLD.so.1", "COM6", vport) &&
         bench::set_text(key, "PortNumber", "6") && bench::set_text(key, "Baudrate", "9600");
}

void BM_DklDisplayTextToRow(benchmark::State& state) {
  const std::string vport = "bench-dklld-" + std::to_string(getpid());
  if (!Install(vport)) {
    state.SkipWithError("cannot install the display");
    return;
  }
  sim::SimulatorOptions options;
  options.vport.pace = true;
  sim::DklDisplaySimulator display(vport, options);
  opos::co::LineDisplay ld;
  if (display.sim().error() || ld.Open("BenchDklDisplay") != opos::kSuccess || ld.ClaimDevice(0) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the display");
    return;
  }
  ld.SetDeviceEnabled(true);
  std::vector<double> latencies_us;
  for (auto _ : state) {
    for (int i = 0; i < kTexts; ++i) {
      const std::string row = "Item " + std::to_string(1000 + i) + "       9.99";  // 20 characters
      ld.SetCursorColumn(0);
      ld.SetCursorRow(0);
      const Clock::time_point start = Clock::now();
      ld.DisplayText(W(row), 0);
      if (!display.display().wait_screen([&](const sim::DklScreen& s) { return s.rows[0] == row; })) {
        state.SkipWithError("the row did not arrive");
        return;
      }
      latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  bench::report_latencies(state, latencies_us);
  // Both rows of the window go out: a position command and 20 characters each, 10 bits a byte.
  const double wire_us = 2 * (4 + 20) * 10 * 1e6 / 9600;
  state.SetLabel("wire time at 9600 baud: " + std::to_string(static_cast<int>(wire_us)) + " us");
  ld.Close();
}

void BM_DklMarqueeStepsPerSecond(benchmark::State& state) {
  const std::string vport = "bench-dklmq-" + std::to_string(getpid());
  if (!Install(vport)) {
    state.SkipWithError("cannot install the display");
    return;
  }
  sim::DklDisplaySimulator display(vport);
  opos::co::LineDisplay ld;
  if (display.sim().error() || ld.Open("BenchDklDisplay") != opos::kSuccess || ld.ClaimDevice(0) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the display");
    return;
  }
  ld.SetDeviceEnabled(true);
  ld.CreateWindow(0, 0, 1, 20, 1, 40);
  ld.DisplayText(W("0123456789ABCDEFGHIJabcdefghijKLMNOPQRST"), 0);
  ld.SetMarqueeUnitWait(kUnitWaitMs);
  ld.SetMarqueeRepeatWait(0);
  ld.SetMarqueeType(opos::disp::kMarqueeLeft);
  double per_second = 0;
  for (auto _ : state) {
    display.display().clear_history();
    const Clock::time_point start = Clock::now();
    opos::co::pump_until([] { return false; }, 3000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    per_second = static_cast<double>(display.display().row_history().size()) / seconds;
  }
  state.counters["steps_per_s"] = per_second;
  state.SetLabel("asked for by the unit wait: " + std::to_string(1000 / kUnitWaitMs) + "/s");
  ld.SetMarqueeType(opos::disp::kMarqueeInit);
  ld.Close();
}

}  // namespace

BENCHMARK(BM_DklDisplayTextToRow)->Name("DklDisplayTextToRow")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DklMarqueeStepsPerSecond)->Name("DklMarqueeStepsPerSecond")->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

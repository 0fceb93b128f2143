// The serial VFD's speed as an application sees it:
// - how long a row takes from DisplayText returning to the last byte of its packet at the
//   display, over 1,000 updates of one row, on a line paced at the configured rate, next to the
//   time the row packet itself takes on the wire; without windows (the executor sends the row)
//   and with them (the refresh thread does);
// - how many steps a left marquee makes a second, next to what its MarqueeUnitWait allows.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/latency.h"
#include "co/line_display.h"
#include "opos/line_display.h"
#include "platform/com/client.h"
#include "sim/vfd_device.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kUpdates = 1000;
constexpr double kBitsPerByte = 10;  // "9600,N,8,1": start, 8 data, stop
constexpr double kBaud = 9600;
constexpr double kRowPacket = 20 + 7;  // a row of 20 characters and the frame
constexpr int32_t kMarqueeUnitWait = 50;

opos::co::BStr Wide(const std::string& s) { return opos::co::BStr(s.begin(), s.end()); }

// The display installed as "BenchVfd" on COM8, played by a simulator on a paced line.
class Bench {
 public:
  Bench(benchmark::State& state, const std::string& max_windows)
      : vport_("bench-vfd-" + std::to_string(getpid()) + "-" + max_windows), state_(state) {
    const std::string key = std::string(opos::kServiceOposKey) + "\\LineDisplay\\BenchVfd";
    if (platform::com::failed(platform::com::register_server(TQVFDSO_PATH, false)) ||
        !bench::install("LineDisplay", "BenchVfd", "OPOS.LINEDISPLAY.tqvfdso.vq40.1", "COM8", vport_) ||
        !bench::set_text(key, "MaxWindows", max_windows)) {
      state.SkipWithError("cannot install the display");
      return;
    }
    sim::SimulatorOptions paced;
    paced.vport.pace = true;
    simulator_ = std::make_unique<sim::VfdSimulator>(vport_, sim::VfdGeometry{}, paced);
    if (display_.Open("BenchVfd") != opos::kSuccess || display_.ClaimDevice(3000) != opos::kSuccess) {
      state.SkipWithError("cannot open and claim the display");
      return;
    }
    display_.SetDeviceEnabled(true);
    ready_ = display_.DeviceEnabled();
    // The claim's rows and queries go out first.
    (void)display_.State();
    simulator_->display().wait_packets(11);
  }
  ~Bench() {
    display_.Close();
    simulator_.reset();
  }
  bool ready() const { return ready_; }
  opos::co::LineDisplay& display() { return display_; }
  sim::VfdDevice& vfd() { return simulator_->display(); }

 private:
  std::string vport_;
  benchmark::State& state_;
  std::unique_ptr<sim::VfdSimulator> simulator_;
  opos::co::LineDisplay display_;
  bool ready_ = false;
};

void TextToRow(benchmark::State& state, const std::string& max_windows) {
  Bench bench(state, max_windows);
  if (!bench.ready()) return;
  std::vector<double> latencies_us;
  for (auto _ : state) {
    for (int i = 0; i < kUpdates; ++i) {
      char row[32];  // 20 characters for the counts the benchmark reaches
      std::snprintf(row, sizeof row, "update %04d %8d", i, i * 7);
      bench.vfd().clear_packets();
      if (bench.display().DisplayTextAt(0, 0, Wide(row), 0) != opos::kSuccess) {
        state.SkipWithError("DisplayTextAt failed");
        return;
      }
      const Clock::time_point returned = Clock::now();
      if (!bench.vfd().wait_packet([&](const sim::VfdPacket& p) { return p.data == row; })) {
        state.SkipWithError("a row did not arrive");
        return;
      }
      const std::vector<sim::VfdPacket> packets = bench.vfd().good_packets();
      const auto it = std::find_if(packets.begin(), packets.end(), [&](const auto& p) { return p.data == row; });
      latencies_us.push_back(std::chrono::duration<double, std::micro>(it->time - returned).count());
    }
  }
  bench::report_latencies(state, latencies_us);
  state.counters["wire_us"] = kRowPacket * kBitsPerByte / kBaud * 1e6;
}

void BM_DisplayTextToRow(benchmark::State& state) { TextToRow(state, "0"); }
void BM_DisplayTextToRowWithWindows(benchmark::State& state) { TextToRow(state, "1"); }

void BM_MarqueeStepsPerSecond(benchmark::State& state) {
  Bench bench(state, "1");
  if (!bench.ready()) return;
  opos::co::LineDisplay& d = bench.display();
  const std::string text = "a marquee over forty columns of a window";
  if (d.CreateWindow(1, 0, 1, 20, 1, 40) != opos::kSuccess || d.DisplayText(Wide(text), 0) != opos::kSuccess) {
    state.SkipWithError("cannot set the marquee up");
    return;
  }
  d.SetMarqueeUnitWait(kMarqueeUnitWait);
  d.SetMarqueeRepeatWait(0);
  d.SetMarqueeType(opos::disp::kMarqueeLeft);
  if (d.ResultCode() != opos::kSuccess) {
    state.SkipWithError("the marquee did not start");
    return;
  }
  double per_second = 0;
  for (auto _ : state) {
    opos::co::pump_until([] { return false; }, 1000);  // under way
    bench.vfd().clear_packets();
    const Clock::time_point from = Clock::now();
    opos::co::pump_until([] { return false; }, 5000);
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    per_second = static_cast<double>(bench.vfd().good_packets().size()) / seconds;
  }
  d.SetMarqueeType(opos::disp::kMarqueeNone);
  state.counters["steps_per_s"] = per_second;
  state.SetLabel("MarqueeUnitWait " + std::to_string(kMarqueeUnitWait) + " ms: at most " +
                 std::to_string(1000 / kMarqueeUnitWait) + " steps/s");
}

BENCHMARK(BM_DisplayTextToRow)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayTextToRowWithWindows)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarqueeStepsPerSecond)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

// The POS keyboard's MSR (TqPKbdSO) through the keyboard Port Object program, started by COM: from
// the card's last track frame put on the line (the simulator in this process) to the
// application's DataEvent (reference: the Port Object's track merge waits InterTrack_Timeout,
// 350 ms by default, after a track for the card's next one).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/latency.h"
#include "co/msr.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "sim/poskbd/pos_kbd_line.h"
#include "sim/testing/sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_PKbdMsrLastTrackToDataEvent(benchmark::State& state) {
  const std::string vport = "bench-pkbdso-msr-" + std::to_string(getpid());
  sim::PosKbdSimulator keyboard(vport, 13);
  sim::testing::SimProcess registering(TQPKBDPO_PROGRAM, {"-RegServer"});
  const std::string key = std::string(opos::kServiceOposKey) + "\\MSR\\BenchPKbdMsr";
  if (keyboard.sim().error() != 0 || registering.wait() != 0 ||
      !platform::com::succeeded(platform::com::register_server(TQPKBDSO_PATH, false)) ||
      !bench::install("MSR", "BenchPKbdMsr", "OPOS.MSR.TqPOSKbSO.MSR.1", "COM7", vport) ||
      !bench::set_text(key, "Model", "K6183K11") || !bench::set_text(key + "\\Stat", "ModelName", "")) {
    state.SkipWithError("cannot start the keyboard or register the programs");
    return;
  }
  opos::co::MSR msr;
  std::vector<Clock::time_point> heard;
  msr.events().data = [&](int32_t) { heard.push_back(Clock::now()); };
  if (msr.Open("BenchPKbdMsr") != opos::kSuccess || msr.ClaimDevice(3000) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the MSR");
    return;
  }
  msr.SetDeviceEnabled(true);
  if (!msr.DeviceEnabled()) {
    state.SkipWithError("cannot enable the MSR");
    return;
  }
  std::vector<double> latencies;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) {
      const std::size_t before = heard.size();
      msr.SetDataEventEnabled(true);
      keyboard.send_card({{2, "4111111111111111=2512101"}});
      const Clock::time_point sent = Clock::now();
      if (!opos::co::pump_until([&] { return heard.size() > before; }, 5000)) {
        state.SkipWithError("a card was not read");
        return;
      }
      latencies.push_back(std::chrono::duration<double, std::micro>(heard[before] - sent).count());
    }
  }
  bench::report_latencies(state, latencies);
  state.SetLabel(
      "reference: the track merge's time-out, InterTrack_Timeout (350 ms by default), which the Port Object waits "
      "after a track for the card's next one");
  msr.Close();
}
BENCHMARK(BM_PKbdMsrLastTrackToDataEvent)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

// The POS keyboard's Keylock (TqPKbdSO) through the keyboard Port Object program, started by COM:
// from the keyboard's turn frame put on the line (the simulator in this process) to the
// application's StatusUpdateEvent (reference: PeekInterval, 100 ms, bounds the keylock thread's
// wait; the pulse of "RurIvuPO_KeyLock_" wakes it at once).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/latency.h"
#include "co/keylock.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "sim/poskbd/pos_kbd_line.h"
#include "sim/testing/sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_PKbdKeylockTurnToStatusUpdate(benchmark::State& state) {
  const std::string vport = "bench-pkbdso-" + std::to_string(getpid());
  sim::PosKbdSimulator keyboard(vport, 12);
  sim::testing::SimProcess registering(TQPKBDPO_PROGRAM, {"-RegServer"});
  if (keyboard.sim().error() != 0 || registering.wait() != 0 ||
      !platform::com::succeeded(platform::com::register_server(TQPKBDSO_PATH, false)) ||
      !bench::install("Keylock", "BenchPKbdKeylock", "OPOS.Keylock.TqPOSKbSO.Keylock.1", "COM7", vport) ||
      !bench::set_text(std::string(opos::kServiceOposKey) + "\\Keylock\\BenchPKbdKeylock\\Stat", "ModelName", "")) {
    state.SkipWithError("cannot start the keyboard or register the programs");
    return;
  }
  opos::co::Keylock keylock;
  std::vector<Clock::time_point> heard;
  keylock.events().status_update = [&](int32_t) { heard.push_back(Clock::now()); };
  if (keylock.Open("BenchPKbdKeylock") != opos::kSuccess) {
    state.SkipWithError("cannot open the Keylock");
    return;
  }
  keylock.SetDeviceEnabled(true);
  if (!keylock.DeviceEnabled()) {
    state.SkipWithError("cannot enable the Keylock");
    return;
  }
  std::vector<double> latencies;
  for (auto _ : state) {
    for (int i = 0; i < 40; ++i) {
      const std::size_t before = heard.size();
      const Clock::time_point sent = Clock::now();
      keyboard.send_turn(2 + i % 2);
      if (!opos::co::pump_until([&] { return heard.size() > before; }, 5000)) {
        state.SkipWithError("a turn was not heard");
        return;
      }
      latencies.push_back(std::chrono::duration<double, std::micro>(heard[before] - sent).count());
    }
  }
  bench::report_latencies(state, latencies);
  state.SetLabel("reference: PeekInterval 100 ms; the KeyLock pulse wakes the keylock thread at once");
  keylock.Close();
}
BENCHMARK(BM_PKbdKeylockTurnToStatusUpdate)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

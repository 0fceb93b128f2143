// How long a POS key takes from the PS/2 POS keyboard to the application: from the moment the
// simulated keyboard types the key (its release alone) to the POSKeyboard's data event on the
// thread that claimed the device, over many keys, in both modes. In direct mode the hook queues
// the key at once; in focus-independent mode it waits in the shared ring for the input thread,
// which looks every PeekInterval ms: the reference printed beside each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/latency.h"
#include "co/pos_keyboard.h"
#include "platform/com/client.h"
#include "sim/pos_keyboard.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kKeys = 1000;
constexpr int kPeekIntervalMs = 20;  // focus-independent mode

void KeyToDataEvent(benchmark::State& state, bool focus_independent) {
  const std::string device = focus_independent ? "BenchFocusIndependent" : "BenchDirect";
  const std::string key = std::string(opos::kServiceOposKey) + "\\POSKeyboard\\" + device;
  if (platform::com::failed(platform::com::register_server(TQKBDSO_PATH, false)) ||
      !bench::set_text(key, "", "OPOS.POSKeyboard.tqkbdso.tqkbd.1") ||
      !bench::set_text(key, "Focus_Independent", focus_independent ? "True" : "False") ||
      !bench::set_text(key, "PeekInterval", std::to_string(kPeekIntervalMs))) {
    state.SkipWithError("cannot install the keyboard");
    return;
  }
  sim::PosKeyboard keyboard;
  if (keyboard.error() != 0) {
    state.SkipWithError("cannot plug the simulated keyboard in");
    return;
  }

  opos::co::POSKeyboard pos_keyboard;
  int received = 0;
  Clock::time_point arrived;
  pos_keyboard.events().data = [&](int32_t) {
    arrived = Clock::now();
    ++received;
    pos_keyboard.SetDataEventEnabled(true);
  };
  if (pos_keyboard.Open(device) != opos::kSuccess || pos_keyboard.ClaimDevice(5000) != opos::kSuccess ||
      !keyboard.wait_reading()) {
    state.SkipWithError("cannot open and claim the keyboard");
    return;
  }
  pos_keyboard.SetDeviceEnabled(true);
  pos_keyboard.SetDataEventEnabled(true);

  const std::string press = sim::pos_key_event(1);
  std::vector<double> latencies_us;
  for (auto _ : state) {
    for (int i = 0; i < kKeys; ++i) {
      const int before = received;
      const Clock::time_point typed = Clock::now();
      keyboard.type(press);
      if (!opos::co::pump_until([&] { return received > before; }, 5000)) {
        state.SkipWithError("a key did not arrive");
        return;
      }
      latencies_us.push_back(std::chrono::duration<double, std::micro>(arrived - typed).count());
    }
  }
  bench::report_latencies(state, latencies_us);
  state.SetLabel(focus_independent ? "reference: PeekInterval " + std::to_string(kPeekIntervalMs * 1000) + " us"
                                   : "reference: none (the hook queues the key at once)");
  pos_keyboard.ReleaseDevice();
  pos_keyboard.Close();
}

void BM_KeyToDataEventDirect(benchmark::State& state) { KeyToDataEvent(state, false); }
void BM_KeyToDataEventFocusIndependent(benchmark::State& state) { KeyToDataEvent(state, true); }

BENCHMARK(BM_KeyToDataEventDirect)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyToDataEventFocusIndependent)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

// How long a key takes from the keyboard to the DKL POS keyboard's application: from the moment
// the simulated keyboard types the key to the data event on the thread that claimed the device,
// over many keys. The journal-record hook records the key and the event goes out at that thread's
// next pump; the reference beside it is the keyboard wedge's direct mode (BM_KeyToDataEventDirect
// of bench_kbd_key_latency), measured the same way on the same simulated keyboard.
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

void BM_KeyToDataEventJournalHook(benchmark::State& state) {
  const std::string key = std::string(opos::kServiceOposKey) + "\\POSKeyboard\\BenchDklKeyboard";
  if (platform::com::failed(platform::com::register_server(DKLOPOSKB_PATH, false)) ||
      !bench::set_text(key, "", "DKLOPOSKB.DKLOPOSKBImpl.1")) {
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
  };
  if (pos_keyboard.Open("BenchDklKeyboard") != opos::kSuccess || pos_keyboard.ClaimDevice(0) != opos::kSuccess ||
      !keyboard.wait_reading()) {
    state.SkipWithError("cannot open and claim the keyboard");
    return;
  }
  pos_keyboard.SetDeviceEnabled(true);
  pos_keyboard.SetDataEventEnabled(true);

  std::vector<double> latencies_us;
  for (auto _ : state) {
    for (int i = 0; i < kKeys; ++i) {
      const int before = received;
      const Clock::time_point typed = Clock::now();
      keyboard.type("\x1e\x9e");  // A pressed and released: one data event
      if (!opos::co::pump_until([&] { return received > before; }, 5000)) {
        state.SkipWithError("a key did not arrive");
        return;
      }
      latencies_us.push_back(std::chrono::duration<double, std::micro>(arrived - typed).count());
      pos_keyboard.ClearInput();  // the delivered keys stay queued until taken
    }
  }
  bench::report_latencies(state, latencies_us);
  state.SetLabel("reference: the wedge's direct mode, BM_KeyToDataEventDirect of bench_kbd_key_latency");
  pos_keyboard.Close();
}

}  // namespace

BENCHMARK(BM_KeyToDataEventJournalHook)
    ->Name("KeyToDataEventJournalHook")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

// How long the end of a tone takes to reach the application: from the moment the remote
// keyboard's Port Object (its simulator, told by the benchmark) ends an asynchronous tone, setting
// its outcome and the connection's buzzer event, to the ToneIndicator's OutputCompleteEvent on the
// thread that opened the device, over many tones. The Port Object runs in the application's
// process (argument 0) or in a local server program of its own (argument 1). The reference is
// the output thread's PeekInterval (250 ms), the longest it would wait were nothing to wake it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/latency.h"
#include "co/tone_indicator.h"
#include "opos/rkbd_port_object.h"
#include "platform/com/client.h"
#include "sim/rkbdpo/rkbd_po_control.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTones = 500;

void BM_ToneEndToOutputComplete(benchmark::State& state) {
  sim::RKbdPOControl po;
  const bool local_server = state.range(0) == 1;
  if (platform::com::failed(platform::com::register_server(TQRKBDSO_PATH, false)) ||
      platform::com::failed(local_server ? sim::RKbdPOControl::RegisterProgram(RKBD_PO_SIM_PROGRAM)
                                         : sim::RKbdPOControl::RegisterModule(RKBD_PO_SIM_PATH)) ||
      !bench::install("ToneIndicator", "BenchTone", "OPOS.ToneIndicator.TqRKbdSO.Tone.1", "COM7")) {
    state.SkipWithError("cannot install the tone indicator");
    return;
  }
  if (platform::com::failed(po.Connect())) {
    state.SkipWithError("cannot reach the Port Object simulator");
    return;
  }
  po.Reset();
  po.SetPropertyNumber(opos::rkbdpo::kKeyboardReady, 1);
  po.SetNamedEvent("RurIvuPO_CTS_COM7", true);
  po.SetToneEnd("Sound", sim::RKbdPOControl::kToneEndsByTest, 0, 0, 0);

  opos::co::ToneIndicator tone;
  int completed = 0;
  Clock::time_point arrived;
  tone.events().output_complete = [&](int32_t) {
    arrived = Clock::now();
    ++completed;
  };
  if (tone.Open("BenchTone") != opos::kSuccess) {
    state.SkipWithError("cannot open the tone indicator");
    return;
  }
  tone.SetDeviceEnabled(true);
  tone.SetAsyncMode(true);
  if (!tone.DeviceEnabled()) {
    state.SkipWithError("cannot enable the tone indicator");
    return;
  }

  std::vector<double> latencies_us;
  for (auto _ : state) {
    for (int i = 0; i < kTones; ++i) {
      const int before = completed;
      if (tone.Sound(1, 0) != opos::kSuccess || !po.WaitForCalls("Sound", static_cast<std::size_t>(i) + 1, 5000)) {
        state.SkipWithError("a tone was not sent");
        return;
      }
      const Clock::time_point ended = Clock::now();
      if (!po.CompleteTone(0, 0) || !opos::co::pump_until([&] { return completed > before; }, 5000)) {
        state.SkipWithError("a tone's end did not arrive");
        return;
      }
      latencies_us.push_back(std::chrono::duration<double, std::micro>(arrived - ended).count());
    }
  }
  bench::report_latencies(state, latencies_us);
  state.SetLabel("goal p99 1 ms; PeekInterval 250 ms");
  tone.Close();
  po.Reset();
}

BENCHMARK(BM_ToneEndToOutputComplete)
    ->ArgName("local_server")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

// How long a key takes from the remote keyboard's Port Object to the application: from the
// moment the Port Object simulator is asked to send a key packet to the POSKeyboard's data event
// on the thread that opened the device, over many keys. The Port Object runs in the
// application's process (argument 0) or, as on a terminal, in a local server program of its own
// (argument 1), where the request and the key packet each cross a process boundary. The
// reference is the input thread's PeekInterval (100 ms), the longest it waits when nothing wakes
// it: a key must come far sooner.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/latency.h"
#include "co/pos_keyboard.h"
#include "opos/rkbd_port_object.h"
#include "platform/com/client.h"
#include "sim/rkbdpo/rkbd_po_control.h"
#include "sim/rkbdpo/rkbd_po_packets.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kKeys = 1000;

void BM_KeyToDataEvent(benchmark::State& state) {
  const bool local_server = state.range(0) == 1;
  if (platform::com::failed(platform::com::register_server(TQRKBDSO_PATH, false)) ||
      platform::com::failed(local_server ? sim::RKbdPOControl::RegisterProgram(RKBD_PO_SIM_PROGRAM)
                                         : sim::RKbdPOControl::RegisterModule(RKBD_PO_SIM_PATH)) ||
      !bench::install("POSKeyboard", "BenchKeyboard", "OPOS.POSKeyboard.TqRKbdSO.POSKey.1", "COM7") ||
      !bench::set_text(std::string(opos::kServiceOposKey) + "\\POSKeyboard\\BenchKeyboard", "Version_Behavior",
                       "1.2.0")) {
    state.SkipWithError("cannot install the keyboard");
    return;
  }
  sim::RKbdPOControl po;
  if (platform::com::failed(po.Connect())) {
    state.SkipWithError("cannot reach the Port Object simulator");
    return;
  }
  po.Reset();
  po.SetPropertyNumber(opos::rkbdpo::kKeyboardReady, 1);
  po.SetNamedEvent("RurIvuPO_CTS_COM7", true);

  opos::co::POSKeyboard keyboard;
  int received = 0;
  Clock::time_point arrived;
  keyboard.events().data = [&](int32_t) {
    arrived = Clock::now();
    ++received;
    keyboard.SetDataEventEnabled(true);
  };
  if (keyboard.Open("BenchKeyboard") != opos::kSuccess || keyboard.ClaimDevice(3000) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the keyboard");
    return;
  }
  keyboard.SetDeviceEnabled(true);
  keyboard.SetDataEventEnabled(true);

  const std::string packet = sim::KeyPacket({{4, 8}});
  std::vector<double> latencies_us;
  for (auto _ : state) {
    for (int i = 0; i < kKeys; ++i) {
      const int before = received;
      const Clock::time_point sent = Clock::now();
      po.FirePOData(opos::rkbdpo::kKindPOSKeyboard, 0, 0, static_cast<int32_t>(packet.size()), packet);
      if (!opos::co::pump_until([&] { return received > before; }, 5000)) {
        state.SkipWithError("a key did not arrive");
        return;
      }
      latencies_us.push_back(std::chrono::duration<double, std::micro>(arrived - sent).count());
    }
  }
  bench::report_latencies(state, latencies_us);
  state.SetLabel("reference: PeekInterval 100000 us");
  keyboard.ReleaseDevice();
  keyboard.Close();
  po.Reset();
}

BENCHMARK(BM_KeyToDataEvent)->ArgName("local_server")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

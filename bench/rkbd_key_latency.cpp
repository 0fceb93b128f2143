// How long the remote keyboard's Port Object takes to reach the application, over many changes:
// from the Port Object's POData call with a key-position frame to the Keylock's StatusUpdate on
// the thread that opened the device, and from the request to the Port Object simulator to send a
// key packet to the POSKeyboard's data event. The Port Object runs in the application's process
// (argument 0) or, as on a terminal, in a local server program of its own (argument 1), where
// the frame crosses a process boundary. The reference is the input thread's PeekInterval
// (100 ms), the longest it waits when nothing wakes it: a change must come far sooner.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/latency.h"
#include "co/keylock.h"
#include "co/pos_keyboard.h"
#include "opos/rkbd_port_object.h"
#include "platform/com/client.h"
#include "sim/rkbdpo/rkbd_po_control.h"
#include "sim/rkbdpo/rkbd_po_packets.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kKeys = 1000;

// Registers the Service Object module and the Port Object simulator, in-process or as its
// program (the benchmark's argument), installs `name` on COM7 and connects `po` to a simulator
// whose keyboard is ready.
bool set_up(benchmark::State& state, sim::RKbdPOControl& po, const std::string& device_class, const std::string& name,
            const std::string& prog_id) {
  const bool local_server = state.range(0) == 1;
  if (platform::com::failed(platform::com::register_server(TQRKBDSO_PATH, false)) ||
      platform::com::failed(local_server ? sim::RKbdPOControl::RegisterProgram(RKBD_PO_SIM_PROGRAM)
                                         : sim::RKbdPOControl::RegisterModule(RKBD_PO_SIM_PATH)) ||
      !bench::install(device_class, name, prog_id, "COM7") ||
      !bench::set_text(std::string(opos::kServiceOposKey) + "\\" + device_class + "\\" + name, "Version_Behavior",
                       "1.2.0")) {
    state.SkipWithError("cannot install the device");
    return false;
  }
  if (platform::com::failed(po.Connect())) {
    state.SkipWithError("cannot reach the Port Object simulator");
    return false;
  }
  po.Reset();
  po.SetPropertyNumber(opos::rkbdpo::kKeyboardReady, 1);
  po.SetNamedEvent("RurIvuPO_CTS_COM7", true);
  return true;
}

void BM_POFrameToKeylockStatusUpdate(benchmark::State& state) {
  sim::RKbdPOControl po;
  if (!set_up(state, po, "Keylock", "BenchKeylock", "OPOS.Keylock.TqRKbdSO.Keylock.1")) return;
  po.SetPropertyNumber(opos::rkbdpo::kKeyPosition, 1);
  po.SetKeyPosition("COM7", 1);

  opos::co::Keylock keylock;
  int received = 0;
  Clock::time_point arrived;
  keylock.events().status_update = [&](int32_t) {
    arrived = Clock::now();
    ++received;
  };
  if (keylock.Open("BenchKeylock") != opos::kSuccess) {
    state.SkipWithError("cannot open the keylock");
    return;
  }
  keylock.SetDeviceEnabled(true);
  if (!keylock.DeviceEnabled()) {
    state.SkipWithError("cannot enable the keylock");
    return;
  }

  std::vector<double> latencies_us;
  for (auto _ : state) {
    for (int i = 0; i < kKeys; ++i) {
      const int before = received;
      // One position a frame (length 7), turning between 2 and 1.
      const char position = static_cast<char>(i % 2 == 0 ? 2 : 1);
      po.FirePOData(opos::rkbdpo::kKindKeylock, 0, 0, 7, std::string("\x02\x07\x00\x00\x00", 5) + position + '\0');
      if (!opos::co::pump_until([&] { return received > before; }, 5000)) {
        state.SkipWithError("a key position did not arrive");
        return;
      }
      latencies_us.push_back(std::chrono::duration<double, std::micro>(arrived - po.LastPODataAt()).count());
    }
  }
  bench::report_latencies(state, latencies_us);
  state.SetLabel(state.range(0) == 1 ? "goal p99 1 ms; PeekInterval 100 ms" : "PeekInterval 100 ms");
  keylock.Close();
  po.Reset();
}

void BM_KeyToDataEvent(benchmark::State& state) {
  sim::RKbdPOControl po;
  if (!set_up(state, po, "POSKeyboard", "BenchKeyboard", "OPOS.POSKeyboard.TqRKbdSO.POSKey.1")) return;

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
  state.SetLabel("PeekInterval 100 ms");
  keyboard.ReleaseDevice();
  keyboard.Close();
  po.Reset();
}

BENCHMARK(BM_POFrameToKeylockStatusUpdate)
    ->ArgName("local_server")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyToDataEvent)->ArgName("local_server")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

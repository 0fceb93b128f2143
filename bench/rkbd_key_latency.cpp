// How long a key takes from the remote keyboard's Port Object to the application: from the
// moment the Port Object simulator is asked to send a key packet to the POSKeyboard's data event
// on the thread that opened the device, over many keys. The reference is the input thread's
// PeekInterval (100 ms), the longest it waits when nothing wakes it: a key must come far sooner.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "co/pos_keyboard.h"
#include "opos/rkbd_port_object.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "sim/rkbdpo/rkbd_po_control.h"
#include "sim/rkbdpo/rkbd_po_packets.h"

namespace reg = platform::registry;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kKeys = 1000;

bool set_text(const std::string& key, const std::string& name, const std::string& value) {
  reg::Opened k = reg::local_machine().create(key, reg::kKeyAllAccess);
  return k && k.key.set_string(name, value) == 0;
}

void BM_KeyToDataEvent(benchmark::State& state) {
  const std::string key = std::string(opos::kServiceOposKey) + "\\POSKeyboard\\BenchKeyboard";
  if (platform::com::failed(platform::com::register_server(TQRKBDSO_PATH, false)) ||
      platform::com::failed(sim::RKbdPOControl::RegisterModule(RKBD_PO_SIM_PATH)) ||
      !set_text(key, "", "OPOS.POSKeyboard.TqRKbdSO.POSKey.1") || !set_text(key, "Port", "COM7") ||
      !set_text(key, "Version_Behavior", "1.2.0")) {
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
  std::sort(latencies_us.begin(), latencies_us.end());
  const auto at = [&](double q) {
    return latencies_us[static_cast<std::size_t>(q * static_cast<double>(latencies_us.size() - 1))];
  };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.SetLabel("reference: PeekInterval 100000 us");
  keyboard.ReleaseDevice();
  keyboard.Close();
  po.Reset();
}

BENCHMARK(BM_KeyToDataEvent)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char folder[] = "/tmp/opos-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("OPOS_REGISTRY", (std::string(folder) + "/registry.db").c_str(), 1);
  setenv("OPOS_SYNC_NAMESPACE", ("bench-" + std::to_string(getpid())).c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(platform::sync::object_directory(), ec);
  std::filesystem::remove_all(folder, ec);
  return 0;
}

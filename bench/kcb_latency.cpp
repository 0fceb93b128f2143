// How long a drawer change takes from the control board to the application: from the moment the
// simulator has written the last byte of a status frame that opens or closes drawer 1 to the
// application's StatusUpdate, over many changes, next to the time the frame takes on the wire at
// the board's line rate.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "bench/latency.h"
#include "co/cash_drawer.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/serial/port_map.h"
#include "sim/kcb_device.h"

namespace reg = platform::registry;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kChanges = 1000;
constexpr double kBitsPerByte = 10;  // "19200,N,8,1": start, 8 data, stop
constexpr double kBaud = 19200;
constexpr double kStatusFrameBytes = 6;

bool set_text(const std::string& key, const std::string& name, const std::string& value) {
  reg::Opened k = reg::local_machine().create(key, reg::kKeyAllAccess);
  return k && k.key.set_string(name, value) == 0;
}

struct Drawer {
  opos::co::CashDrawer co;
  std::atomic<int> received{0};
  Clock::time_point arrived;
  Drawer() {
    co.events().status_update = [this](int32_t s) {
      if (s != 0 && s != 1) return;  // power states
      arrived = Clock::now();
      ++received;
    };
  }
};

// Whose StatusUpdate is timed (the argument): 0 that of drawer 1, which owns the port; 1 that of a
// second instance of drawer 1 in the same process; 2 that of drawer 1 while drawer 2, opened first,
// owns the port. The port owner wakes the others through the shared section.
void BM_DrawerFrameToStatusUpdate(benchmark::State& state) {
  const int64_t setup = state.range(0);
  const std::string vport = "bench-kcb-" + std::to_string(getpid()) + "-" + std::to_string(setup);
  const std::string key = std::string(opos::kServiceOposKey) + "\\CashDrawer\\";
  if (platform::com::failed(platform::com::register_server(TQKCBSO_PATH, false)) ||
      !set_text(key + "BenchDrawer1", "", "OPOS.CashDrawer.TqKCBSO.CashDrawer.1") ||
      !set_text(key + "BenchDrawer2", "", "OPOS.CashDrawer.TqKCBSO.CashDrawer.2") ||
      !set_text(std::string(platform::serial::RegistryPortMap::kKey), "COM10", "vport:" + vport)) {
    state.SkipWithError("cannot install the drawers");
    return;
  }
  sim::KcbSimulator simulator(vport);
  Drawer first, watched_drawer;
  const char* first_device = setup == 2 ? "BenchDrawer2" : "BenchDrawer1";
  if (first.co.Open(first_device) != opos::kSuccess || first.co.ClaimDevice(3000) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the port owner");
    return;
  }
  first.co.SetDeviceEnabled(true);
  if (setup != 0) {
    if (watched_drawer.co.Open("BenchDrawer1") != opos::kSuccess) {
      state.SkipWithError("cannot open the second instance");
      return;
    }
    watched_drawer.co.SetDeviceEnabled(true);
  }
  Drawer& watched = setup == 0 ? first : watched_drawer;

  std::vector<double> latencies_us;
  for (auto _ : state) {
    for (int i = 0; i < kChanges; ++i) {
      const int before = watched.received;
      if (i % 2 == 0)
        simulator.board().open_drawer(0);
      else
        simulator.board().close_drawer(0);
      const Clock::time_point written = Clock::now();
      if (!opos::co::pump_until([&] { return watched.received > before; }, 5000)) {
        state.SkipWithError("a drawer change did not arrive");
        return;
      }
      latencies_us.push_back(std::chrono::duration<double, std::micro>(watched.arrived - written).count());
      // Both instances of drawer 1 have it before the next change.
      if (setup == 1 && !opos::co::pump_until([&] { return first.received > i; }, 5000)) {
        state.SkipWithError("the port owner missed a drawer change");
        return;
      }
    }
  }
  bench::report_latencies(state, latencies_us);
  state.counters["wire_us"] = kStatusFrameBytes * kBitsPerByte / kBaud * 1e6;
  if (setup != 0) watched_drawer.co.Close();
  first.co.ReleaseDevice();
  first.co.Close();
}

BENCHMARK(BM_DrawerFrameToStatusUpdate)
    ->ArgName("setup")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

// How long a drawer change takes from the control board to the application: from the moment the
// simulator has written the last byte of a status frame that opens or closes drawer 1 to the
// application's StatusUpdate, over many changes, next to the time the frame takes on the wire at
// the board's line rate. Measured for the instance that owns the port and for a second instance
// of the same drawer in the same process, which the owner wakes through the shared section.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

// `observed` 0: the port owner's own StatusUpdate; 1: that of a second instance of drawer 1.
void BM_DrawerFrameToStatusUpdate(benchmark::State& state) {
  const bool other = state.range(0) == 1;
  const std::string vport = "bench-kcb-" + std::to_string(getpid()) + (other ? "-other" : "-owner");
  const std::string key = std::string(opos::kServiceOposKey) + "\\CashDrawer\\BenchDrawer";
  if (platform::com::failed(platform::com::register_server(TQKCBSO_PATH, false)) ||
      !set_text(key, "", "OPOS.CashDrawer.TqKCBSO.CashDrawer.1") ||
      !set_text(std::string(platform::serial::RegistryPortMap::kKey), "COM10", "vport:" + vport)) {
    state.SkipWithError("cannot install the drawer");
    return;
  }
  sim::KcbSimulator simulator(vport);
  Drawer owner, second;
  if (owner.co.Open("BenchDrawer") != opos::kSuccess || owner.co.ClaimDevice(3000) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the drawer");
    return;
  }
  owner.co.SetDeviceEnabled(true);
  if (other) {
    if (second.co.Open("BenchDrawer") != opos::kSuccess) {
      state.SkipWithError("cannot open the second instance");
      return;
    }
    second.co.SetDeviceEnabled(true);
  }
  Drawer& watched = other ? second : owner;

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
      // Both instances have it before the next change.
      if (other && !opos::co::pump_until([&] { return owner.received > i; }, 5000)) {
        state.SkipWithError("the owner missed a drawer change");
        return;
      }
    }
  }
  std::sort(latencies_us.begin(), latencies_us.end());
  const auto at = [&](double q) {
    return latencies_us[static_cast<std::size_t>(q * static_cast<double>(latencies_us.size() - 1))];
  };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["wire_us"] = kStatusFrameBytes * kBitsPerByte / kBaud * 1e6;
  if (other) second.co.Close();
  owner.co.ReleaseDevice();
  owner.co.Close();
}

BENCHMARK(BM_DrawerFrameToStatusUpdate)
    ->ArgName("other_instance")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char folder[] = "/tmp/opos-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("OPOS_REGISTRY", (std::string(folder) + "/registry.db").c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(folder);
  return 0;
}

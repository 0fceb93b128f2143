// The serial CashDrawer (TQCDRWSO): how long a drawer change takes from the unit to the
// application, for the object that owns the port and for a listener whose owner is another
// process, with DetectDelay_Time 0 and 300; how long OpenDrawer takes when the unit opens the
// drawer at once, on a line paced at 19200 baud; and how often an enabled drawer wakes while
// nothing happens. The reference of a change is DetectDelay_Time plus the 4-byte frame's time on
// the wire at 19200 baud; that of OpenDrawer adds the 3-byte command's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/idle.h"
#include "bench/latency.h"
#include "co/cash_drawer.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "sim/cdrw_device.h"
#include "sim/testing/sim_process.h"

namespace reg = platform::registry;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kBitsPerByte = 10;  // "19200,N,8,1": start, 8 data, stop
constexpr double kBaud = 19200;
constexpr double kFrameBytes = 4;
constexpr const char* kProgId = "OPOS.CashDrawer.TqCDrwSO.1";

double WireUs(double bytes) { return bytes * kBitsPerByte / kBaud * 1e6; }

// Drawer 1 and drawer 2 on COM13, mapped to `vport`, with the detect delay given.
bool Install(const std::string& vport, int64_t detect_delay) {
  if (platform::com::failed(platform::com::register_server(TQCDRWSO_PATH, false))) return false;
  for (const char* drawer : {"1", "2"}) {
    const std::string name = std::string("BenchCdrw") + drawer;
    const std::string key = std::string(opos::kServiceOposKey) + "\\CashDrawer\\" + name;
    if (!bench::install("CashDrawer", name, kProgId, "COM13", vport) || !bench::set_text(key, "DrawerNo", drawer) ||
        !bench::set_text(key, "DetectDelay_Time", std::to_string(detect_delay)) ||
        !reg::local_machine().create(key + "\\Stat", reg::kKeyAllAccess))
      return false;
  }
  return true;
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

// The owner of another process: this program started again with "--owner <device>".
std::string SelfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

int RunOwner(const char* device) {
  opos::co::CashDrawer owner;
  if (owner.Open(device) != opos::kSuccess) return 2;
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line) && line != "quit") {
  }
  owner.Close();
  return 0;
}

// Arguments: DetectDelay_Time, and whose update is timed: 0 the port owner's, 1 a listener's
// whose owner (drawer 1) is another process.
void BM_CdrwFrameToStatusUpdate(benchmark::State& state) {
  const int64_t detect_delay = state.range(0);
  const bool listener = state.range(1) != 0;
  const std::string vport =
      "bench-cdrw-" + std::to_string(getpid()) + "-" + std::to_string(detect_delay) + (listener ? "-l" : "-o");
  if (!Install(vport, detect_delay)) {
    state.SkipWithError("cannot install the drawers");
    return;
  }
  sim::CdrwSimulator unit(vport);
  std::unique_ptr<sim::testing::SimProcess> owner;
  if (listener) {
    owner = std::make_unique<sim::testing::SimProcess>(SelfPath(), std::vector<std::string>{"--owner", "BenchCdrw1"});
    if (owner->next_line() != "ready") {
      state.SkipWithError("the owner's process did not open its drawer");
      return;
    }
  }
  Drawer watched;
  if (watched.co.Open("BenchCdrw2") != opos::kSuccess) {
    state.SkipWithError("cannot open drawer 2");
    return;
  }
  watched.co.SetDeviceEnabled(true);
  const int changes = detect_delay == 0 ? 500 : 20;
  std::vector<double> latencies_us;
  for (auto _ : state) {
    for (int i = 0; i < changes; ++i) {
      const int before = watched.received;
      (void)unit.unit().send_raw(sim::cdrw_frame(sim::kCdrwChange, i % 2 == 0 ? sim::kCdrwDrawer2Open : 0));
      const Clock::time_point written = Clock::now();
      if (!opos::co::pump_until([&] { return watched.received > before; }, 5000)) {
        state.SkipWithError("a drawer change did not arrive");
        return;
      }
      latencies_us.push_back(std::chrono::duration<double, std::micro>(watched.arrived - written).count());
    }
  }
  bench::report_latencies(state, latencies_us);
  state.counters["reference_us"] = static_cast<double>(detect_delay) * 1000 + WireUs(kFrameBytes);
  watched.co.Close();
  if (owner) {
    (void)owner->say("quit");
    (void)owner->wait();
  }
}

// OpenDrawer from the call to its return, the unit opening the drawer at once; the drawer is shut
// again by hand between the calls. Argument: DetectDelay_Time.
void BM_CdrwOpenDrawer(benchmark::State& state) {
  const int64_t detect_delay = state.range(0);
  const std::string vport = "bench-cdrw-open-" + std::to_string(getpid()) + "-" + std::to_string(detect_delay);
  if (!Install(vport, detect_delay)) {
    state.SkipWithError("cannot install the drawers");
    return;
  }
  sim::SimulatorOptions paced;
  paced.vport.pace = true;
  sim::CdrwSimulator unit(vport, paced);
  opos::co::CashDrawer drawer;
  if (drawer.Open("BenchCdrw1") != opos::kSuccess) {
    state.SkipWithError("cannot open the drawer");
    return;
  }
  drawer.SetDeviceEnabled(true);
  const int opens = detect_delay == 0 ? 200 : 15;
  std::vector<double> latencies_us;
  for (auto _ : state) {
    for (int i = 0; i < opens; ++i) {
      const Clock::time_point start = Clock::now();
      if (drawer.OpenDrawer() != opos::kSuccess) {
        state.SkipWithError("OpenDrawer failed");
        return;
      }
      latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      unit.unit().close_drawer(0);
      if (!opos::co::pump_until([&] { return !drawer.DrawerOpened(); }, 5000)) {
        state.SkipWithError("the drawer did not shut");
        return;
      }
    }
  }
  bench::report_latencies(state, latencies_us);
  state.counters["reference_us"] = static_cast<double>(detect_delay) * 1000 + WireUs(3) + WireUs(kFrameBytes);
  drawer.Close();
}

// An enabled drawer with PowerNotify on left alone; the unit runs in a process of its own.
// Argument: 0 the drawer owns the port, 1 it listens to an owner in another process.
void BM_CdrwIdle(benchmark::State& state) {
  const bool listener = state.range(0) != 0;
  const std::string vport = "bench-cdrw-idle-" + std::to_string(getpid()) + (listener ? "-l" : "-o");
  if (!Install(vport, 300)) {
    state.SkipWithError("cannot install the drawers");
    return;
  }
  sim::testing::SimProcess unit = sim::testing::SimProcess::opos_sim({"cdrw", vport});
  if (!unit.wait_ready(vport)) {
    state.SkipWithError("the simulator did not start");
    return;
  }
  std::unique_ptr<sim::testing::SimProcess> owner;
  if (listener) {
    owner = std::make_unique<sim::testing::SimProcess>(SelfPath(), std::vector<std::string>{"--owner", "BenchCdrw1"});
    if (owner->next_line() != "ready") {
      state.SkipWithError("the owner's process did not open its drawer");
      return;
    }
  }
  opos::co::CashDrawer drawer;
  if (drawer.Open(listener ? "BenchCdrw2" : "BenchCdrw1") != opos::kSuccess) {
    state.SkipWithError("cannot open the drawer");
    return;
  }
  drawer.SetPowerNotify(opos::kPowerNotifyEnabled);
  drawer.SetDeviceEnabled(true);
  bench::MeasureIdle(state,
                     "the power-fail watcher every 200 ms (5/s) and the owner's port poll every 100 ms (10/s); "
                     "both wait on their objects here");
  drawer.Close();
  if (owner) {
    (void)owner->say("quit");
    (void)owner->wait();
  }
  (void)unit.stop();
}

BENCHMARK(BM_CdrwFrameToStatusUpdate)
    ->ArgNames({"detect_delay", "listener"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({300, 0})
    ->Args({300, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CdrwOpenDrawer)->ArgName("detect_delay")->Arg(0)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CdrwIdle)->ArgName("listener")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--owner") return RunOwner(argv[2]);
  return bench::run_main(argc, argv);
}

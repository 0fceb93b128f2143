// The printer drawer (TqUPrDwSO) through the printer Port Object program, which COM starts as a
// process of its own, against the ESC/POS printer in a process of its own on a paced line:
// - OpenDrawer from the call to its return when the sensor follows the pulse at once, next to
//   the pulse's wire time plus one automatic status at 19200 baud 8N1;
// - the wake-ups of an enabled drawer left alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/idle.h"
#include "bench/latency.h"
#include "co/cash_drawer.h"
#include "platform/com/client.h"
#include "platform/sync/sync.h"
#include "sim/testing/sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace psync = platform::sync;

constexpr double kBitsPerByte = 10;  // "19200,N,8,1"
constexpr double kBaud = 19200;
const std::string kPort = "COM15";

double WireUs(std::size_t bytes) { return static_cast<double>(bytes) * kBitsPerByte / kBaud * 1e6; }

// The module and the Port Object program registered, the printer (paced) on COM15, drawer 1
// installed with its sensor.
std::unique_ptr<sim::testing::SimProcess> Install(const std::string& name) {
  if (platform::com::failed(platform::com::register_server(TQUPRDWSO_PATH, false))) return nullptr;
  sim::testing::SimProcess registering(TQUPRT1PO_PROGRAM, {"-RegServer"});
  if (registering.wait() != 0) return nullptr;
  const std::string vport = "bench-prdw-" + name + "-" + std::to_string(getpid());
  auto printer = std::make_unique<sim::testing::SimProcess>(
      sim::testing::SimProcess::opos_sim({"escpos", "vport:" + vport, "--pace"}));
  if (!printer->wait_ready(vport)) return nullptr;
  const std::string key = std::string(opos::kServiceOposKey) + "\\CashDrawer\\" + name;
  if (!bench::install("CashDrawer", name, "OPOS.CashDrawer.TqUPrDwSO.1", kPort, vport) ||
      !bench::set_text(key, "CapStatus", "True") || !bench::set_text(key + "\\Stat", "", ""))
    return nullptr;
  return printer;
}

void BM_PrDwOpenDrawer(benchmark::State& state) {
  auto printer = Install("BenchPrDwOpen");
  if (!printer) {
    state.SkipWithError("cannot install the drawer");
    return;
  }
  opos::co::CashDrawer drawer;
  if (drawer.Open("BenchPrDwOpen") != opos::kSuccess || drawer.ClaimDevice(5000) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the drawer");
    return;
  }
  drawer.SetDeviceEnabled(true);
  auto sensor = std::move(psync::Event::create("RurIvuPO_DR1Status_" + kPort, true, false).object);
  std::vector<double> latencies_us;
  for (auto _ : state) {
    for (int i = 0; i < 50; ++i) {
      printer->say("drawer closed");
      psync::Waitable* cleared[] = {&sensor->cleared()};
      if (!psync::wait_any(cleared, 5000).acquired()) {
        state.SkipWithError("the drawer did not close");
        return;
      }
      const Clock::time_point start = Clock::now();
      if (drawer.OpenDrawer() != opos::kSuccess) {
        state.SkipWithError("OpenDrawer failed");
        return;
      }
      latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  bench::report_latencies(state, latencies_us);
  const double wire_us = WireUs(5) + WireUs(4);  // DLE DC4 1 m t, then the four ASB bytes
  state.counters["wire_us"] = wire_us;
  state.SetLabel("reference: the pulse's wire time plus one automatic status");
  drawer.Close();
}

void BM_PrDwIdle(benchmark::State& state) {
  auto printer = Install("BenchPrDwIdle");
  if (!printer) {
    state.SkipWithError("cannot install the drawer");
    return;
  }
  opos::co::CashDrawer drawer;
  if (drawer.Open("BenchPrDwIdle") != opos::kSuccess || drawer.ClaimDevice(5000) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the drawer");
    return;
  }
  drawer.SetDeviceEnabled(true);
  bench::MeasureIdle(state, "the Port Object thread every PeekInterval, 250 ms: 4/s");
  drawer.Close();
}

}  // namespace

BENCHMARK(BM_PrDwOpenDrawer)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrDwIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

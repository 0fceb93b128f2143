// The PnP serial port: how long a virtual port's replug takes to reach the port reopened (its
// arrival event set), over 200 replugs; and how often the process's Plug-and-Play watcher wakes
// while nothing comes or goes (goal: never).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/latency.h"
#include "framework/gen2/pnp/tq_pnp_comm.h"
#include "platform/pnp/pnp.h"
#include "platform/serial/vport_device.h"
#include "platform/window/window.h"

using Clock = std::chrono::steady_clock;

namespace {

namespace ps = platform::serial;

constexpr int kReplugs = 200;
constexpr int kIdleMs = 5000;

void BM_ReplugToPortReopened(benchmark::State& state) {
  const std::string vport = "bench-pnp-" + std::to_string(getpid());
  if (!bench::set_text(std::string(ps::RegistryPortMap::kKey), "COM61", "vport:" + vport)) {
    state.SkipWithError("cannot map the port");
    return;
  }
  uint32_t error = 0;
  auto device = ps::VportDevice::create(vport, nullptr, {}, error);
  opos::gen2::CTqPnPComm comm;
  comm.m_PortPath = "\\\\.\\COM61";
  comm.m_UsbFlag = true;
  comm.m_Timeouts = {10, 10, 100, 20, 20};
  comm.m_InQueueSize = 256;
  comm.m_OutQueueSize = 4096;
  comm.m_EventMask = 0xD1;
  comm.StartWatch(nullptr, "bench");
  comm.m_Active = true;
  if (!device || comm.Open() != 0) {
    state.SkipWithError("cannot open the port");
    return;
  }
  std::vector<double> us;
  for (auto _ : state) {
    for (int i = 0; i < kReplugs; ++i) {
      comm.RemovalEvent().reset();
      comm.ArrivalEvent().reset();
      device->unplug();
      if (!comm.RemovalEvent().wait(10000).acquired()) break;
      const auto start = Clock::now();
      device->replug();
      if (!comm.ArrivalEvent().wait(10000).acquired()) break;
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  bench::report_latencies(state, us);
  state.SetLabel("includes the reopen's 30 ms settling pause");
}
BENCHMARK(BM_ReplugToPortReopened)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WatcherIdleWakeups(benchmark::State& state) {
  platform::window::Window window(platform::window::create_window([](uint32_t, auto, auto) { return 0u; }).hwnd);
  auto registration = platform::pnp::Notification::register_window(window.hwnd());
  if (!registration) {
    state.SkipWithError("cannot register the window");
    return;
  }
  double per_second = 0;
  for (auto _ : state) {
    const uint64_t before = platform::pnp::watcher_wakeups();
    std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs));
    per_second = static_cast<double>(platform::pnp::watcher_wakeups() - before) * 1000.0 / kIdleMs;
  }
  state.counters["wakeups_per_s"] = per_second;
  state.SetLabel(std::string("goal 0/s; udev back end ") + (platform::pnp::watcher_has_udev() ? "on" : "off"));
}
BENCHMARK(BM_WatcherIdleWakeups)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

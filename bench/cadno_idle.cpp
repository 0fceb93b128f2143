// What an idle single cable costs: the line engine opened on the single-cable simulator (a
// process of its own) with two connections, an enabled scanner and an enabled scale, then left
// alone; the wake-ups of this process's threads in that time (bench/idle.h counts them).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench/idle.h"
#include "platform/serial/port_map.h"
#include "platform/sync/sync.h"
#include "po/TqCadnoPO/cadno_comm.h"
#include "sim/testing/sim_process.h"

namespace {

namespace cadno = opos::tqcadnopo;
namespace psync = platform::sync;

struct Connection {
  cadno::CadnoMessageQueue queue;
  std::mutex lock;
  std::unique_ptr<psync::Event> event = std::move(psync::Event::create("", true, false).object);
  int32_t id = 0;
};

void BM_IdleCadnoEngine(benchmark::State& state) {
  const std::string vport = "idle-cadno-" + std::to_string(getpid());
  sim::testing::SimProcess simulator = sim::testing::SimProcess::opos_sim({"cadno", "vport:" + vport});
  if (!simulator.wait_ready(vport)) {
    state.SkipWithError("the single-cable simulator did not start");
    return;
  }
  platform::serial::MemoryPortMap map;
  map.set("COM3", "vport:" + vport);
  platform::serial::set_port_map(&map);
  {
    cadno::CCadnoComm engine("COM3", "9600,E,7,2");
    Connection scanner, scale;
    if (engine.CreateSlots() != 0 ||
        engine.RegisterConnection(cadno::kSlotScanner, &scanner.queue, scanner.event.get(), &scanner.lock,
                                  &scanner.id) != 0 ||
        engine.RegisterConnection(cadno::kSlotScale, &scale.queue, scale.event.get(), &scale.lock, &scale.id) != 0 ||
        engine.OpenPort() != 0) {
      state.SkipWithError("cannot open the engine");
    } else {
      engine.MarkSlotPresent(cadno::kSlotScanner);
      engine.MarkSlotPresent(cadno::kSlotScale);
      (void)engine.SetSlotEnabled(scanner.id, true);
      (void)engine.SetSlotEnabled(scale.id, true);
      std::this_thread::sleep_for(std::chrono::milliseconds(bench::kSettleMs));
      double per_second = 0;
      for (auto _ : state) {
        const long long before = bench::ContextSwitches();
        std::this_thread::sleep_for(std::chrono::milliseconds(bench::kIdleMs));
        per_second = static_cast<double>(bench::ContextSwitches() - before) * 1000.0 / bench::kIdleMs;
      }
      state.counters["wakeups_per_s"] = per_second;
      state.SetLabel("goal 0/s; asked for by the device: none");
      (void)engine.UnregisterConnection(scanner.id);
      (void)engine.UnregisterConnection(scale.id);
      (void)engine.ClosePort();
    }
  }
  platform::serial::set_port_map(nullptr);
}
BENCHMARK(BM_IdleCadnoEngine)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

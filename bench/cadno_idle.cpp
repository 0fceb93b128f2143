// What an idle single cable costs, against the single-cable simulator (a process of its own):
// - the line engine, opened with two connections (an enabled scanner and an enabled scale) in this
//   process: the wake-ups of this process's threads (bench/idle.h counts them);
// - the Port Object program, started by COM, with the same two connections opened and enabled
//   through its SOIF by this process: the wake-ups of the program's threads.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench/idle.h"
#include "framework/gen1/po/dll_from_po.h"
#include "framework/gen1/po/po_driver.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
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

namespace reg = platform::registry;

constexpr std::array<std::string_view, 17> kSoif = {"GetPropertyNumber",
                                                    "SetPropertyNumber",
                                                    "GetPropertyString",
                                                    "SetPropertyString",
                                                    "OpenService",
                                                    "Close",
                                                    "Claim",
                                                    "Release",
                                                    "CheckHealth",
                                                    "ClearInput",
                                                    "ClearOutput",
                                                    "DirectIO",
                                                    "LogicalReset",
                                                    "WritePort",
                                                    "ReadPort",
                                                    "GetOutputResult",
                                                    "SOErrorResponse"};

void BM_IdleCadnoProgram(benchmark::State& state) {
  reg::TempRegistry registry;
  sim::testing::SimProcess registering(TQCADNOPO_PROGRAM, {"-RegServer"});
  const std::string vport = "idle-cadno-po-" + std::to_string(getpid());
  sim::testing::SimProcess simulator = sim::testing::SimProcess::opos_sim({"cadno", "vport:" + vport});
  if (registering.wait() != 0 || !simulator.wait_ready(vport)) {
    state.SkipWithError("cannot register the program or start the simulator");
    return;
  }
  auto ports = reg::local_machine().create("SOFTWARE\\OPOS\\Platform\\SerialPorts", reg::kKeyAllAccess);
  (void)ports.key.set_string("COM5", "vport:" + vport);
  for (const char* device : {"Scanner\\IdleCadno", "Scale\\IdleCadno"}) {
    auto key =
        reg::local_machine().create(std::string("SOFTWARE\\OLEforRetail\\ServiceOPOS\\") + device, reg::kKeyAllAccess);
    (void)key.key.set_string("Port", "COM5");
  }
  auto sink = platform::com::Ref<opos::gen1::CDllFromPO>::adopt(new opos::gen1::CDllFromPO());
  opos::gen1::CPODriver scanner(kSoif), scale(kSoif);
  if (scanner.Create("OPOS.PortObject.TqCadnoPO.SOIF.1") != 0 ||
      scale.Create("OPOS.PortObject.TqCadnoPO.SOIF.1") != 0 ||
      scanner.OpenService(u"Scanner", u"IdleCadno", sink.get(), 1, 0) != 0 ||
      scale.OpenService(u"Scale", u"IdleCadno", sink.get(), 2, 0) != 0 || scanner.SetPropertyNumber(3, 1) != 0 ||
      scale.SetPropertyNumber(3, 1) != 0) {
    state.SkipWithError("cannot open and enable the two connections");
    return;
  }
  const pid_t program = bench::ChildProgram(TQCADNOPO_PROGRAM);
  if (program < 0) {
    state.SkipWithError("the program is not this process's");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(bench::kSettleMs));
  double per_second = 0;
  for (auto _ : state) {
    const long long before = bench::ProgramContextSwitches(program);
    std::this_thread::sleep_for(std::chrono::milliseconds(bench::kIdleMs));
    per_second = static_cast<double>(bench::ProgramContextSwitches(program) - before) * 1000.0 / bench::kIdleMs;
  }
  state.counters["wakeups_per_s"] = per_second;
  state.SetLabel("goal 0/s; asked for by the device: none");
  (void)scanner.Destroy();
  (void)scale.Destroy();
}
BENCHMARK(BM_IdleCadnoProgram)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

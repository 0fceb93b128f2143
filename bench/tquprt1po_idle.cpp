// What an idle printer Port Object costs: the program TqUPrt1PO, started by COM, with one
// printer connection opened, claimed and enabled through its SOIF by this process, against the
// ESC/POS printer (a process of its own) that reports through automatic status back. Counted are
// the wake-ups of the program's threads (the monitor, the connection's output and delivery
// threads, the main thread), next to what the same program asks for when it polls: the monitor's
// 50 ms wait (20/s), the output thread's 100 ms wait (10/s) and the delivery thread's
// Message_Interval (400 ms: 2.5/s).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/idle.h"
#include "framework/gen1/po/dll_from_po.h"
#include "framework/gen2/po/po_driver.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "sim/testing/sim_process.h"

namespace {

namespace reg = platform::registry;

void BM_IdleTqUPrt1POProgram(benchmark::State& state) {
  reg::TempRegistry registry;
  sim::testing::SimProcess registering(TQUPRT1PO_PROGRAM, {"-RegServer"});
  const std::string vport = "idle-prt-po-" + std::to_string(getpid());
  sim::testing::SimProcess printer = sim::testing::SimProcess::opos_sim({"escpos", "vport:" + vport});
  if (registering.wait() != 0 || !printer.wait_ready(vport)) {
    state.SkipWithError("cannot register the program or start the printer");
    return;
  }
  auto ports = reg::local_machine().create("SOFTWARE\\OPOS\\Platform\\SerialPorts", reg::kKeyAllAccess);
  (void)ports.key.set_string("COM5", "vport:" + vport);
  auto key =
      reg::local_machine().create("SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\IdlePrinter", reg::kKeyAllAccess);
  (void)key.key.set_string("Port", "COM5");
  auto sink = platform::com::Ref<opos::gen1::CDllFromPO>::adopt(new opos::gen1::CDllFromPO());
  opos::gen2::CPODriver po;
  if (po.Create("OPOS.PortObject.TqUPrt1PO.SOIF.1") != 0 ||
      po.OpenService(u"POSPrinter", u"IdlePrinter", sink.get(), 1, 0) != 0 || po.Claim() != 0 ||
      po.SetPropertyNumber(3, 1) != 0) {
    state.SkipWithError("cannot open, claim and enable the printer connection");
    return;
  }
  const pid_t program = bench::ChildProgram(TQUPRT1PO_PROGRAM);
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
  state.SetLabel("goal 0/s; a polling program: 20 + 10 + 2.5 = 32.5/s");
  (void)po.Destroy();
}
BENCHMARK(BM_IdleTqUPrt1POProgram)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

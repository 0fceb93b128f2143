// What an idle tester window costs: the LineDisplay tester's window on Qt's offscreen platform,
// its device (DKLOPOSLD, the DKL display simulator in a process of its own) opened, claimed and
// enabled, then left alone while the Qt loop waits. The Qt host watches the window thread's
// message queue instead of polling it, so the UI thread should not wake at all: its own context
// switches over the idle time are counted, but for the timer that ends the wait; the other
// threads of the process (bench/idle.h) are counted beside them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <string>

#include "bench/idle.h"
#include "bench/latency.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "sim/testing/sim_process.h"
#include "tools/testers/VfdTester/vfd_tester.h"
#include "tools/ui/qt/form_view.h"
#include "tools/ui/qt/qt_host.h"
#include "tools/ui/qt/testing/screenshot.h"

namespace {

void RunQtLoop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void BM_IdleTesterWindow(benchmark::State& state) {
  const std::string vport = "idle-tester-" + std::to_string(getpid());
  const std::string key = std::string(opos::kServiceOposKey) + "\\LineDisplay\\IdleTesterDisplay";
  if (platform::com::failed(platform::com::register_server(DKLOPOSLD_PATH, false)) ||
      !bench::install("LineDisplay", "IdleTesterDisplay", "DKLOPOSLD.so.1", "COM7", vport) ||
      !bench::set_text(key, "PortNumber", "7")) {
    state.SkipWithError("cannot install the display");
    return;
  }
  sim::testing::SimProcess display = sim::testing::SimProcess::opos_sim({"dkl-display", "vport:" + vport});
  if (!display.wait_ready(vport)) {
    state.SkipWithError("the display simulator did not start");
    return;
  }
  opos::ui::qt::testing::OffscreenApplication();
  opos::ui::qt::QtHost host;
  opos::testers::VfdTester tester(host);
  opos::ui::qt::FormView view(tester);
  view.show();
  opos::co::LineDisplay& ld = tester.line_display();
  if (ld.Open("IdleTesterDisplay") != opos::kSuccess || ld.ClaimDevice(1000) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the display");
    return;
  }
  ld.SetDeviceEnabled(true);
  RunQtLoop(bench::kSettleMs);
  double ui_per_second = 0, others_per_second = 0;
  for (auto _ : state) {
    const long long own_before = bench::OwnContextSwitches(), others_before = bench::ContextSwitches();
    RunQtLoop(bench::kIdleMs);
    const long long own = bench::OwnContextSwitches() - own_before - 1;  // the wait's own end
    const long long others = bench::ContextSwitches() - others_before;
    ui_per_second = static_cast<double>(own < 0 ? 0 : own) * 1000.0 / bench::kIdleMs;
    others_per_second = static_cast<double>(others) * 1000.0 / bench::kIdleMs;
  }
  state.counters["ui_wakeups_per_s"] = ui_per_second;
  state.counters["other_threads_wakeups_per_s"] = others_per_second;
  state.SetLabel("goal 0/s for the UI thread; asked for by the device: none");
  ld.Close();
}

}  // namespace

BENCHMARK(BM_IdleTesterWindow)->Name("IdleTesterWindow")->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

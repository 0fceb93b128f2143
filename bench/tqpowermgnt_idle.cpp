// What the resident power manager costs while the power is good: TQPowerMgnt's windows and model
// on Qt's offscreen platform, hidden as it runs resident (DisplayTrace 0: a shown trace box's
// blinking caret alone wakes the thread twice a second), the power control open, claimed and enabled on TqPowSO's power
// supply (the power board's simulator in a process of its own), no countdown running, then left
// alone while the Qt loop waits. Without a countdown no timer of its own runs, so the UI thread
// should not wake at all; a countdown asks for one tick a second. The other threads of the
// process (the Service Object's) are counted beside it (bench/idle.h).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/idle.h"
#include "bench/latency.h"
#include "co/power_control.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/shutdown/shutdown.h"
#include "sim/testing/sim_process.h"
#include "tools/TQPowerMgnt/manager.h"
#include "tools/TQPowerMgnt/windows.h"
#include "tools/ui/qt/form_view.h"
#include "tools/ui/qt/qt_host.h"
#include "tools/ui/qt/testing/screenshot.h"

namespace {

namespace tq = opos::tqpowermgnt;

void RunQtLoop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

const std::string kClassKey = std::string(opos::kServiceOposKey) + "\\TqPowerSupplyUnit";

void BM_IdlePowerManager(benchmark::State& state) {
  const std::string vport = "idle-powermgr-" + std::to_string(getpid());
  if (platform::com::failed(platform::com::register_server(POWER_PATH, false)) ||
      platform::com::failed(platform::com::register_server(TQPOWSO_PATH, false)) ||
      !bench::install("TqPowerSupplyUnit", "IdlePowerSupply", "OPOS.PSU.TqPowSO", "COM32", vport) ||
      !bench::set_text(kClassKey, "DefaultPower", "IdlePowerSupply") ||
      !bench::set_text(kClassKey + "\\IdlePowerSupply", "Statistics", "Memory") ||
      // The library's statistics block, which every device of the module opens.
      !platform::registry::local_machine().create(std::string(opos::kServiceOposKey) + "\\POSPower\\TqPOSPower\\Stat",
                                                  platform::registry::kKeyAllAccess)) {
    state.SkipWithError("cannot install the power supply");
    return;
  }
  sim::testing::SimProcess board = sim::testing::SimProcess::opos_sim({"powerboard", vport});
  if (!board.wait_ready(vport)) {
    state.SkipWithError("the power board's simulator did not start");
    return;
  }
  const std::string folder = std::filesystem::path(std::getenv("OPOS_REGISTRY")).parent_path().string();
  const std::string settings = folder + "/TQPowerMgnt.INI";
  std::ofstream(settings) << "[TQPowerMgnt]\nEnabled=1\nTimeOut=20\nShowStatus=1\nDisplayTrace=0\n";
  setenv("OPOS_EVENTLOG", (folder + "/events.log").c_str(), 1);
  platform::shutdown::RecordingPowerOff power_off;

  opos::ui::qt::testing::OffscreenApplication();
  opos::ui::qt::QtHost host;
  tq::MainWindow main_window;
  tq::StatusWindow status_window;
  opos::ui::qt::FormView main_view(main_window), status_view(status_window);
  opos::co::PowerControl power;
  tq::WindowHost windows(
      host, main_window, status_window,
      [&](opos::ui::Form& f, bool shown) { (&f == &main_window ? main_view : status_view).setVisible(shown); },
      nullptr);
  tq::PowerManager manager(windows, power, settings, folder);
  windows.Attach(manager);
  int status_events = 0;
  power.events().status_update = [&](int32_t s) {
    ++status_events;
    manager.OnStatusUpdate(s);
  };
  if (!manager.Start() || !power.DeviceEnabled() || manager.Timer1Running()) {
    state.SkipWithError("the manager did not start enabled without a countdown");
    return;
  }
  RunQtLoop(bench::kSettleMs);
  double ui_per_second = 0, others_per_second = 0;
  const int events_before = status_events;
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
  state.counters["status_events"] = status_events - events_before;
  state.SetLabel("goal 0/s for the UI thread, no countdown running (a countdown asks for 1/s)");
  manager.Terminate();
  (void)board.stop();
}

}  // namespace

BENCHMARK(BM_IdlePowerManager)->Name("IdlePowerManager")->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

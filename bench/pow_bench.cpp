// The power board (TqPowSO): how often the process that owns the board's port wakes while the
// board is quiet, how long the board's status reply takes to become a StatusUpdateEvent in a
// process that does not own the port, and how long a POSPower's open, claim, enable, disable,
// release and close take alone and while three other processes do the same in turn. For the idle count the board runs
// in a process of its own (opos-sim powerboard), so only the owner's threads are counted: its owner, writer, timer and
// input threads, and the end-of-session watcher's window on the measuring thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/idle.h"
#include "bench/latency.h"
#include "co/pos_power.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "sim/power_board/power_board.h"
#include "sim/testing/sim_process.h"
#include "so/TqPowSO/power_comm.h"

namespace {

namespace tp = opos::tqpowso;

// The link as a device object binds it, without event log or statistics.
class Device final : public tp::CPowerComm::Device {
 public:
  void QueueStatusRecord(int32_t) override {}
};

// The owner of the port, opened and asked for its status, then left alone.
void BM_PowOwnerIdle(benchmark::State& state) {
  const std::string vport = "bench-pow-idle-" + std::to_string(getpid());
  if (!bench::set_text(std::string(platform::serial::RegistryPortMap::kKey), "COM30", "vport:" + vport)) {
    state.SkipWithError("cannot map the port");
    return;
  }
  sim::testing::SimProcess board = sim::testing::SimProcess::opos_sim({"powerboard", vport});
  if (!board.wait_ready(vport)) {
    state.SkipWithError("the simulator did not start");
    return;
  }
  Device device;
  tp::CPowerComm link;
  link.EventTarget = &device;
  link.PortName = "COM30";
  if (link.Open() != 0 || link.RequestOpenStatus(nullptr) != tp::CPowerComm::OpenReply::kDone) {
    state.SkipWithError("the link did not open");
    return;
  }
  link.Enabled = true;
  bench::MeasureIdle(state, "the input round's wait of 100 ms (10/s) and the timer thread's 10 ms rounds (100/s)");
  link.Close();
  (void)board.stop();
}

using Clock = std::chrono::steady_clock;

// POSPower "BenchPower1" and "BenchPower2" on COM31, mapped to `vport`.
bool InstallPower(const std::string& vport) {
  if (platform::com::failed(platform::com::register_server(TQPOWSO_PATH, false))) return false;
  for (const char* name : {"BenchPower1", "BenchPower2"}) {
    if (!bench::install("POSPower", name, "OPOS.POSPower.TqPowSO", "COM31", vport)) return false;
  }
  const std::string stat = std::string(opos::kServiceOposKey) + "\\POSPower\\TqPOSPower\\Stat";
  return static_cast<bool>(platform::registry::local_machine().create(stat, platform::registry::kKeyAllAccess));
}

std::string SelfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// The port owner in a process of its own: this program started again with "--owner".
int RunOwner() {
  opos::co::POSPower owner;
  if (owner.Open("BenchPower1") != opos::kSuccess) return 2;
  owner.SetDeviceEnabled(true);
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line) && line != "quit") {
  }
  owner.Close();
  return 0;
}

// The board's unasked status reply (an AC failure or its end) to the StatusUpdateEvent of an
// enabled POSPower with PowerNotify whose process listens to an owner in another process.
void BM_PowStatusToEventInAListener(benchmark::State& state) {
  const std::string vport = "bench-pow-status-" + std::to_string(getpid());
  if (!InstallPower(vport)) {
    state.SkipWithError("cannot install the devices");
    return;
  }
  sim::PowerBoardSimulator board(vport);
  sim::testing::SimProcess owner(SelfPath(), {"--owner"});
  if (owner.next_line() != "ready") {
    state.SkipWithError("the owner's process did not open its device");
    return;
  }
  opos::co::POSPower listener;
  std::atomic<int> received{0};
  Clock::time_point arrived;
  listener.events().status_update = [&](int32_t s) {
    if (s != opos::kPowerOff && s != opos::kPowerOnline) return;
    arrived = Clock::now();
    ++received;
  };
  if (listener.Open("BenchPower2") != opos::kSuccess) {
    state.SkipWithError("cannot open the listener");
    return;
  }
  listener.SetPowerNotify(opos::kPowerNotifyEnabled);
  listener.SetDeviceEnabled(true);
  (void)opos::co::pump_until([&] { return received > 0; }, 2000);  // the 2001 of the enabling
  std::vector<double> latencies_us;
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      const int before = received;
      (void)board.board().send_raw(sim::board_status_reply(i % 2 == 0 ? sim::kBoardAcFail : 0));
      const Clock::time_point written = Clock::now();
      if (!opos::co::pump_until([&] { return received > before; }, 5000)) {
        state.SkipWithError("a status did not arrive");
        return;
      }
      latencies_us.push_back(std::chrono::duration<double, std::micro>(arrived - written).count());
    }
  }
  bench::report_latencies(state, latencies_us);
  state.SetLabel("reference: none (the owner's announcement wakes every input thread)");
  listener.Close();
  (void)owner.say("quit");
  (void)owner.wait();
}

// One cycle of a POSPower: opened, claimed (without a limit), enabled, disabled, released and
// closed; `claim_us` is the part spent waiting for the claim.
struct Cycle {
  double total_us = 0, claim_us = 0;
  bool ok = false;
};

Cycle RunCycle(const char* device) {
  Cycle c;
  opos::co::POSPower power;
  const Clock::time_point start = Clock::now();
  if (power.Open(device) != opos::kSuccess) return c;
  const Clock::time_point claiming = Clock::now();
  if (power.ClaimDevice(-1) != opos::kSuccess) return c;
  const Clock::time_point claimed = Clock::now();
  power.SetDeviceEnabled(true);
  c.ok = power.ResultCode() == opos::kSuccess;
  power.SetDeviceEnabled(false);
  c.ok = c.ok && power.ReleaseDevice() == opos::kSuccess && power.Close() == opos::kSuccess;
  c.total_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  c.claim_us = std::chrono::duration<double, std::micro>(claimed - claiming).count();
  return c;
}

// Another process that cycles BenchPower2 until "quit" comes on its standard input: this program
// started again with "--cycler".
int RunCycler() {
  std::atomic<bool> quit{false};
  std::thread stop([&] {
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
    }
    quit = true;
  });
  std::printf("ready\n");
  std::fflush(stdout);
  int failures = 0;
  while (!quit) failures += RunCycle("BenchPower2").ok ? 0 : 1;
  stop.join();
  return failures == 0 ? 0 : 3;
}

// Cycles of this process alone (0 others) and while three other processes cycle too, the claim
// making them take turns. `own` is a cycle less its wait for the claim (the others' turns): the
// time the cycle itself takes.
void BM_PowCycleInTurns(benchmark::State& state) {
  const std::string vport = "bench-pow-cycle-" + std::to_string(getpid());
  if (!InstallPower(vport)) {
    state.SkipWithError("cannot install the devices");
    return;
  }
  sim::PowerBoardSimulator board(vport);
  std::vector<std::unique_ptr<sim::testing::SimProcess>> others;
  for (int64_t i = 0; i < state.range(0); ++i) {
    others.push_back(std::make_unique<sim::testing::SimProcess>(SelfPath(), std::vector<std::string>{"--cycler"}));
    if (others.back()->next_line() != "ready") {
      state.SkipWithError("another process did not start");
      return;
    }
  }
  std::vector<double> totals_us, own_us;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      const Cycle c = RunCycle("BenchPower1");
      if (!c.ok) {
        state.SkipWithError("a cycle failed");
        return;
      }
      totals_us.push_back(c.total_us);
      own_us.push_back(c.total_us - c.claim_us);
    }
  }
  for (auto& other : others) {
    (void)other->say("quit");
    if (other->wait() != 0) state.SkipWithError("another process's cycle failed");
  }
  std::sort(own_us.begin(), own_us.end());
  state.counters["own_median_us"] = own_us[own_us.size() / 2];
  state.counters["own_max_us"] = own_us.back();
  bench::report_latencies(state, totals_us);
  state.SetLabel("goal: own within 100 ms of the cycle alone");
}

BENCHMARK(BM_PowOwnerIdle)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PowCycleInTurns)->Arg(0)->Arg(3)->ArgName("others")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PowStatusToEventInAListener)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--owner") return RunOwner();
  if (argc == 2 && std::string_view(argv[1]) == "--cycler") return RunCycler();
  return bench::run_main(argc, argv);
}

// The keyboard Port Object program, started by COM, against the keyboard simulator:
// - a key: from the keyboard's frame put on the line (the simulator in this process) to POData in
//   this process (reference: none; the I/O and delivery threads are woken by events);
// - the program's idle wake-ups with one enabled keylock connection, and with one open tone
//   connection and nothing playing (the simulator a process of its own; reference: the I/O
//   thread's idle time-out, 350 ms: 2.9/s, and the delivery thread's Message_Interval, 400 ms:
//   2.5/s; the tone thread's poll of 10 ms would add 100/s).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/idle.h"
#include "bench/latency.h"
#include "framework/gen2/po/po_driver.h"
#include "platform/com/automation.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "sim/poskbd/pos_kbd_line.h"
#include "sim/testing/sim_process.h"

namespace {

namespace pc = platform::com;
namespace reg = platform::registry;
using Clock = std::chrono::steady_clock;

constexpr const char* kProgId = "OPOS.PortObject.TqPOSKbPO.SOIF.1";

// The Service Object's callback object: notes when each POData came.
class Sink final : public pc::AutomationObject {
 public:
  int32_t GetServiceObjectVersion() { return 1009000; }
  void POData(int32_t, int32_t, int32_t, const pc::Variant&) {
    std::lock_guard lk(mu_);
    times_.push_back(Clock::now());
    cv_.notify_all();
  }
  void PODirectIO(int32_t, int32_t*, pc::BStr*) {}
  void POError(int32_t, int32_t, int32_t, int32_t*) {}
  void POStatusUpdate(int32_t) {}
  int32_t POProcessID() { return static_cast<int32_t>(getpid()); }
  bool Wait(std::size_t n, Clock::time_point* at) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, std::chrono::seconds(5), [&] { return times_.size() >= n; })) return false;
    *at = times_[n - 1];
    return true;
  }

 protected:
  const pc::DispatchMap& dispatch_map() const override {
    static const pc::DispatchMap map{
        pc::property<&Sink::GetServiceObjectVersion>("ServiceObjectVersion"),
        pc::method<&Sink::POData>("POData"),
        pc::method<&Sink::PODirectIO>("PODirectIO"),
        pc::method<&Sink::POError>("POError"),
        pc::method<&Sink::POStatusUpdate>("POStatusUpdate"),
        pc::method<&Sink::POProcessID>("POProcessID"),
    };
    return map;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Clock::time_point> times_;
};

bool Register() {
  sim::testing::SimProcess registering(TQPKBDPO_PROGRAM, {"-RegServer"});
  return registering.wait() == 0;
}

void BM_KbdPOKeyToPOData(benchmark::State& state) {
  const std::string vport = "bench-kbdpo-key-" + std::to_string(getpid());
  sim::PosKbdSimulator keyboard(vport, 13);
  if (keyboard.sim().error() != 0 || !Register() ||
      !bench::install("POSKeyboard", "BenchKbdPO", "unused", "COM7", vport)) {
    state.SkipWithError("cannot start the keyboard or register the program");
    return;
  }
  auto sink = pc::Ref<Sink>::adopt(new Sink());
  opos::gen2::CPODriver keys(opos::gen2::CPODriver::kKeyboardNames);
  if (keys.Create(kProgId) != 0 || keys.OpenService(u"POSKeyboard", u"BenchKbdPO", sink.get(), 1, 0) != 0 ||
      keys.SetPropertyNumber(3, 1) != 0) {
    state.SkipWithError("cannot open and enable the keys connection");
    return;
  }
  std::vector<double> latencies;
  std::size_t n = 0;
  for (auto _ : state) {
    for (int i = 0; i < 50; ++i) {
      const Clock::time_point sent = Clock::now();
      keyboard.send_keys(std::string{static_cast<char>(1 + i % 8), static_cast<char>(1 + i % 16), 0});
      Clock::time_point got;
      if (!sink->Wait(++n, &got)) {
        state.SkipWithError("a key did not arrive");
        return;
      }
      latencies.push_back(std::chrono::duration<double, std::micro>(got - sent).count());
    }
  }
  bench::report_latencies(state, latencies);
  state.SetLabel("reference: none (the I/O and delivery threads are woken by events)");
  (void)keys.Destroy();
}
BENCHMARK(BM_KbdPOKeyToPOData)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_KbdPOIdleKeylock(benchmark::State& state) {
  const std::string vport = "bench-kbdpo-idle-" + std::to_string(getpid());
  sim::testing::SimProcess simulator = sim::testing::SimProcess::opos_sim({"poskbd:32", "vport:" + vport});
  if (!simulator.wait_ready(vport) || !Register() ||
      !bench::install("Keylock", "BenchKbdPOLock", "unused", "COM7", vport)) {
    state.SkipWithError("cannot start the keyboard or register the program");
    return;
  }
  auto sink = pc::Ref<Sink>::adopt(new Sink());
  opos::gen2::CPODriver lock(opos::gen2::CPODriver::kKeyboardNames);
  if (lock.Create(kProgId) != 0 || lock.OpenService(u"Keylock", u"BenchKbdPOLock", sink.get(), 2, 0) != 0 ||
      lock.SetPropertyNumber(3, 1) != 0) {
    state.SkipWithError("cannot open and enable the keylock connection");
    return;
  }
  const pid_t program = bench::ChildProgram(TQPKBDPO_PROGRAM);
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
  state.SetLabel("goal 0/s; reference: I/O idle time-out 350 ms (2.9/s) + Message_Interval 400 ms (2.5/s)");
  (void)lock.Destroy();
}
BENCHMARK(BM_KbdPOIdleKeylock)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_KbdPOIdleTone(benchmark::State& state) {
  const std::string vport = "bench-kbdpo-tone-" + std::to_string(getpid());
  sim::testing::SimProcess simulator = sim::testing::SimProcess::opos_sim({"poskbd:13", "vport:" + vport});
  if (!simulator.wait_ready(vport) || !Register() ||
      !bench::install("ToneIndicator", "BenchKbdPOTone", "unused", "COM7", vport)) {
    state.SkipWithError("cannot start the keyboard or register the program");
    return;
  }
  auto sink = pc::Ref<Sink>::adopt(new Sink());
  opos::gen2::CPODriver tone(opos::gen2::CPODriver::kKeyboardNames);
  if (tone.Create(kProgId) != 0 || tone.OpenService(u"ToneIndicator", u"BenchKbdPOTone", sink.get(), 4, 0) != 0) {
    state.SkipWithError("cannot open the tone connection");
    return;
  }
  const pid_t program = bench::ChildProgram(TQPKBDPO_PROGRAM);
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
  state.SetLabel(
      "goal 0/s; asked for: I/O idle time-out 350 ms (2.9/s) + Message_Interval 400 ms (2.5/s), "
      "and the tone thread's 10 ms poll (100/s)");
  (void)tone.Destroy();
}
BENCHMARK(BM_KbdPOIdleTone)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

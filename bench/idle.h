// The idle measure the wake-up benchmarks share: an enabled device left alone for 5 s while the
// application's thread waits for events, and how often the application's threads woke in that
// time (voluntary and involuntary context switches of the process's threads, from
// /proc/self/task/*/status, but for the waiting thread's own end of the wait), next to the
// wake-ups the device's own settings ask for (a polling interval, a statistics saver, a running
// marquee). Each deliverable's idle benchmark runs its simulator in a process of its own, so that
// only the application's threads are counted.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "co/control_object.h"
#include "platform/thread/thread.h"

namespace bench {

inline constexpr int kIdleMs = 5000;
// What enabling started (an answer still on its way, a thread settling) ends before the window.
inline constexpr int kSettleMs = 1000;

// Context switches so far of every thread of this process but the calling one, whose only wake-up
// in the idle time is the end of its own wait.
inline long long ContextSwitches() {
  long long total = 0;
  const std::string self = std::to_string(gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    total += std::max(platform::thread::context_switches(std::stoi(task.path().filename().string())), 0LL);
  }
  return total;
}

// Context switches so far of the calling thread.
inline long long OwnContextSwitches() { return platform::thread::context_switches(gettid()); }

// A program this process started (a local server COM started for it), or -1.
inline pid_t ChildProgram(const std::string& path) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path() / "exe", ec).string() != path) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("PPid:", 0) == 0 && std::stol(line.substr(5)) == getpid())
        return std::stoi(entry.path().filename().string());
  }
  return -1;
}

// Context switches so far of every thread of process `pid`.
inline long long ProgramContextSwitches(pid_t pid) {
  long long total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
    total += std::max(platform::thread::context_switches(std::stoi(task.path().filename().string()), pid), 0LL);
  return total;
}

// Leaves the enabled device alone for the idle time, the application's thread waiting for its
// events as an application's message loop does.
inline void MeasureIdle(benchmark::State& state, const std::string& asked_for) {
  double per_second = 0;
  opos::co::pump_until([] { return false; }, kSettleMs);
  for (auto _ : state) {
    const long long before = ContextSwitches();
    opos::co::pump_until([] { return false; }, kIdleMs);
    const long long after = ContextSwitches();
    per_second = static_cast<double>(after - before) * 1000.0 / kIdleMs;
  }
  state.counters["wakeups_per_s"] = per_second;
  state.SetLabel("goal 0/s; asked for by the device: " + asked_for);
}

}  // namespace bench

// How long a swiped card takes from the keyboard's Enter to the application: from the moment the
// keyboard hears the hook's verdict on a swipe's last key (the Enter release, which ends the
// record) to the data event on the thread that claimed the device, whose pump runs the MSR's
// hook, over 1,000 swipes; and, as stream_median_us, from the moment the simulated keyboard has
// typed the whole swipe, so that the hook still has the key stream to take. The input thread
// wakes on the hook's announcement of the record, whatever PeekInterval says; the runs take the
// shortest PeekInterval with a short and a long key stream, and the default one with the short.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/latency.h"
#include "co/msr.h"
#include "platform/com/client.h"
#include "sim/pos_keyboard.h"

namespace reg = platform::registry;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSwipes = 1000;

bool set_number(const std::string& key, const std::string& name, uint32_t value) {
  reg::Opened k = reg::local_machine().create(key, reg::kKeyAllAccess);
  return k && k.key.set_dword(name, value) == 0;
}

sim::Card CardOf(int64_t kind) {
  if (kind == 0) return {{sim::kTrackIso2, "4111111111111111=2512101"}};
  return {{sim::kTrackIso1, "B4111111111111111^DOE/JOHN Q.MR^2512101000000"},
          {sim::kTrackIso2, "4111111111111111=2512101"}};
}

// Arguments: PeekInterval (ms), the card (0 track 2 alone, 1 tracks 1 and 2).
void BM_SwipeToDataEvent(benchmark::State& state) {
  const auto peek = static_cast<uint32_t>(state.range(0));
  const std::string key = std::string(opos::kServiceOposKey) + "\\MSR\\BenchMSR";
  if (platform::com::failed(platform::com::register_server(TQMSRSO_PATH, false)) ||
      !bench::set_text(key, "", "OPOS.MSR.tqmsrso.tqkbd.1") || !bench::set_text(key, "MSRType", "ISO12") ||
      !set_number(key, "PeekInterval", peek) || !set_number(key, "KeyboardType", 50) ||
      !set_number(key, "FirmwareVersion", 150)) {
    state.SkipWithError("cannot install the MSR");
    return;
  }
  sim::PosKeyboard keyboard;
  if (keyboard.error() != 0) {
    state.SkipWithError("cannot plug the keyboard in");
    return;
  }
  opos::co::MSR msr;
  int received = 0;
  Clock::time_point arrived;
  msr.events().data = [&](int32_t) {
    arrived = Clock::now();
    ++received;
    msr.SetDataEventEnabled(true);
  };
  if (msr.Open("BenchMSR") != opos::kSuccess || msr.ClaimDevice(3000) != opos::kSuccess || !keyboard.wait_reading()) {
    state.SkipWithError("cannot open and claim the MSR");
    return;
  }
  msr.SetDeviceEnabled(true);
  msr.SetDataEventEnabled(true);

  const sim::Card card = CardOf(state.range(1));
  std::size_t keys = 0;
  std::vector<double> latencies_us, stream_us;
  for (auto _ : state) {
    for (int i = 0; i < kSwipes; ++i) {
      keyboard.clear();
      const int before = received;
      keys = keyboard.swipe(card);
      if (keys == 0) {
        state.SkipWithError("the reader is off");
        return;
      }
      // The keyboard has typed the Enter; the hook takes the keys in this thread's pump, and the
      // keyboard hears its verdict on the Enter, the swipe's last key, once the hook has ended
      // the record.
      const Clock::time_point typed = Clock::now();
      Clock::time_point enter_taken;
      std::thread verdicts([&] {
        if (keyboard.wait_reports(keys, std::chrono::seconds(5))) enter_taken = Clock::now();
      });
      const bool arrived_in_time = opos::co::pump_until([&] { return received > before; }, 5000);
      verdicts.join();
      if (!arrived_in_time || enter_taken == Clock::time_point{}) {
        state.SkipWithError("a card did not arrive");
        return;
      }
      stream_us.push_back(std::chrono::duration<double, std::micro>(arrived - typed).count());
      latencies_us.push_back(std::chrono::duration<double, std::micro>(arrived - enter_taken).count());
    }
  }
  bench::report_latencies(state, latencies_us);
  std::sort(stream_us.begin(), stream_us.end());
  if (!stream_us.empty()) state.counters["stream_median_us"] = stream_us[stream_us.size() / 2];
  state.counters["peek_interval_us"] = peek * 1000.0;
  state.counters["key_events"] = static_cast<double>(keys);
  state.SetLabel("PeekInterval " + std::to_string(peek) + " ms, " + std::to_string(keys) + " key events a swipe");
  msr.ReleaseDevice();
  msr.Close();
}

BENCHMARK(BM_SwipeToDataEvent)
    ->Args({11, 0})
    ->Args({11, 1})
    ->Args({250, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

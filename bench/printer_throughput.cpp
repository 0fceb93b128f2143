// The POS printer's link under a long receipt, as an application prints it: 200 lines as one
// synchronous PrintNormal, and as 200 asynchronous PrintNormal calls, on a line paced at
// 19200 baud. Reported: how busy the wire to the printer is (its bytes times 10 bits over the
// baud rate, over the time from the first byte to the last answer; the link should keep it at
// least 98% busy) and the bytes each line costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/printer_bench.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLines = 200;

std::string Line(int i) {
  char line[64];
  std::snprintf(line, sizeof line, "%3d x item %-18s %7.2f\n", i + 1, "of the receipt", (i + 1) * 1.25);
  return line;
}

// The thermal printer installed as "BenchPrinter".
class Bench : public bench::PrinterBench {
 public:
  explicit Bench(benchmark::State& state)
      : PrinterBench(state, "BenchPrinter", sim::PrinterSetup{}, {},
                     {{"Line_Chars_List", "30,40"}, {"Line_Chars", "40"}}) {}
};

// The wire's share of busy time and the bytes per line, from the frames the printer took and
// the moment the last answer was in.
void Report(benchmark::State& state, sim::PrinterDevice& device, Clock::time_point last_answer) {
  const bench::WireUse use = bench::wire_use(device.frames(), last_answer);
  if (use.frames == 0) return;
  state.counters["wire_busy_pct"] = use.busy_pct();
  state.counters["bytes_per_line"] = use.bytes / kLines;
  state.counters["frames"] = static_cast<double>(use.frames);
  state.counters["span_ms"] = use.span_s * 1000;
}

void BM_OneSynchronousReceipt(benchmark::State& state) {
  Bench bench(state);
  if (!bench.ready()) return;
  std::string receipt;
  for (int i = 0; i < kLines; ++i) receipt += Line(i);
  for (auto _ : state) {
    bench.device().clear();
    if (bench.printer().PrintNormal(opos::ptr::kReceipt, bench::printer_text(receipt)) != opos::kSuccess) {
      state.SkipWithError("PrintNormal failed");
      return;
    }
    Report(state, bench.device(), Clock::now());
  }
}

void BM_TwoHundredAsynchronousLines(benchmark::State& state) {
  Bench bench(state);
  if (!bench.ready()) return;
  bench.printer().SetAsyncMode(true);
  for (auto _ : state) {
    bench.device().clear();
    const int before = bench.completed();
    for (int i = 0; i < kLines; ++i) {
      if (bench.printer().PrintNormal(opos::ptr::kReceipt, bench::printer_text(Line(i))) != opos::kSuccess) {
        state.SkipWithError("PrintNormal failed");
        return;
      }
    }
    if (!opos::co::pump_until([&] { return bench.completed() - before >= kLines; }, 120000)) {
      state.SkipWithError("the lines did not complete");
      return;
    }
    Report(state, bench.device(), Clock::now());
  }
}

BENCHMARK(BM_OneSynchronousReceipt)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoHundredAsynchronousLines)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

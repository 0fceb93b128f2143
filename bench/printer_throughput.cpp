// The POS printer's link under a long receipt, as an application prints it: 200 lines as one
// synchronous PrintNormal, and as 200 asynchronous PrintNormal calls, on a line paced at
// 19200 baud. Reported: how busy the wire to the printer is (its bytes times 10 bits over the
// baud rate, over the time from the first byte to the last answer; the link should keep it at
// least 98% busy) and the bytes each line costs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/latency.h"
#include "co/pos_printer.h"
#include "opos/pos_printer.h"
#include "platform/com/client.h"
#include "sim/printer_device.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLines = 200;
constexpr double kBitsPerByte = 10;  // "19200,N,8,1": start, 8 data, stop
constexpr double kBaud = 19200;

std::string Line(int i) {
  char line[64];
  std::snprintf(line, sizeof line, "%3d x item %-18s %7.2f\n", i + 1, "of the receipt", (i + 1) * 1.25);
  return line;
}

opos::co::BStr Wide(const std::string& s) { return opos::co::BStr(s.begin(), s.end()); }

// The printer installed as "BenchPrinter" on the port without the start-up wait, played by a
// simulator on a paced line.
class Bench {
 public:
  explicit Bench(benchmark::State& state) : vport_("bench-printer-" + std::to_string(getpid())) {
    const std::string key = std::string(opos::kServiceOposKey) + "\\POSPrinter\\BenchPrinter";
    if (platform::com::failed(platform::com::register_server(TQPRTSO_PATH, false)) ||
        !bench::install("POSPrinter", "BenchPrinter", "OPOS.POSPrinter.TqPrtSO.Thermal.1", "\\\\.\\ZMRPTR") ||
        !bench::set_text(std::string(platform::serial::RegistryPortMap::kKey), "ZMRPTR", "vport:" + vport_) ||
        !bench::set_text(key, "Model", "Thermal") || !bench::set_text(key, "Present_Receipt", "True") ||
        !bench::set_text(key + "\\Receipt", "Line_Chars_List", "30,40") ||
        !bench::set_text(key + "\\Receipt", "Line_Chars", "40")) {
      state.SkipWithError("cannot install the printer");
      return;
    }
    sim::SimulatorOptions paced;
    paced.vport.pace = true;
    simulator_ = std::make_unique<sim::PrinterSimulator>(vport_, sim::PrinterSetup{}, paced);
    printer_.events().output_complete = [this](int32_t) { ++completed_; };
    if (printer_.Open("BenchPrinter") != opos::kSuccess || printer_.ClaimDevice(3000) != opos::kSuccess) {
      state.SkipWithError("cannot open and claim the printer");
      return;
    }
    printer_.SetDeviceEnabled(true);
    ready_ = printer_.DeviceEnabled();
  }
  ~Bench() {
    printer_.Close();
    simulator_.reset();
  }
  bool ready() const { return ready_; }
  opos::co::POSPrinter& printer() { return printer_; }
  sim::PrinterDevice& device() { return simulator_->printer(); }
  int completed() const { return completed_; }

 private:
  std::string vport_;
  std::unique_ptr<sim::PrinterSimulator> simulator_;
  opos::co::POSPrinter printer_;
  int completed_ = 0;
  bool ready_ = false;
};

// The wire's share of busy time and the bytes per line, from the frames the printer took and
// the moment the last answer was in.
void Report(benchmark::State& state, sim::PrinterDevice& device, Clock::time_point last_answer) {
  const std::vector<sim::PrinterFrame> frames = device.frames();
  if (frames.empty()) return;
  double bytes = 0;
  for (const sim::PrinterFrame& f : frames) bytes += static_cast<double>(f.bytes.size());
  const double first_frame_s = static_cast<double>(frames.front().bytes.size()) * kBitsPerByte / kBaud;
  const auto first_byte =
      frames.front().time - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(first_frame_s));
  const double span_s = std::chrono::duration<double>(last_answer - first_byte).count();
  const double busy_s = bytes * kBitsPerByte / kBaud;
  state.counters["wire_busy_pct"] = span_s > 0 ? 100.0 * busy_s / span_s : 0;
  state.counters["bytes_per_line"] = bytes / kLines;
  state.counters["frames"] = static_cast<double>(frames.size());
  state.counters["span_ms"] = span_s * 1000;
}

void BM_OneSynchronousReceipt(benchmark::State& state) {
  Bench bench(state);
  if (!bench.ready()) return;
  std::string receipt;
  for (int i = 0; i < kLines; ++i) receipt += Line(i);
  for (auto _ : state) {
    bench.device().clear();
    if (bench.printer().PrintNormal(opos::ptr::kReceipt, Wide(receipt)) != opos::kSuccess) {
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
      if (bench.printer().PrintNormal(opos::ptr::kReceipt, Wide(Line(i))) != opos::kSuccess) {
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

// The port-object POSPrinter (TqUPrt1SO) through the printer Port Object program, which COM
// starts as a process of its own, against the ESC/POS printer in a process of its own on a line
// paced at 19200 baud 8N1:
// - a 200-line receipt as one synchronous PrintNormal and as 200 asynchronous ones: the line's
//   busy time (the bytes the printer took) over the time from the call to the last completion,
//   and the bytes a line took. Reference: the Port Object keeps one record of a connection in its
//   engine at a time, so each job waits for its completion byte before the next goes out;
// - a one-line asynchronous job from the call to its OutputCompleteEvent, less the line's wire
//   time for the job and its completion byte. Reference: none; every thread on the way is woken
//   by an event.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/latency.h"
#include "co/pos_printer.h"
#include "platform/com/client.h"
#include "sim/testing/sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBitsPerByte = 10;  // "19200,N,8,1"
constexpr double kBaud = 19200;
constexpr int kLines = 200;
const std::string kPort = "COM16";

double WireUs(std::size_t bytes) { return static_cast<double>(bytes) * kBitsPerByte / kBaud * 1e6; }

struct Bench {
  std::unique_ptr<sim::testing::SimProcess> printer;
  std::unique_ptr<opos::co::POSPrinter> receipt;
  std::vector<int32_t> completions;

  std::size_t HostBytes() {
    printer->say("host-bytes?");
    const std::string line = printer->next_line();
    return line.rfind("host-bytes ", 0) == 0 ? std::stoul(line.substr(11)) : 0;
  }
  void Clear() {
    printer->say("clear");
    printer->say("online?");
    (void)printer->next_line();
  }
};

// The module and the Port Object program registered, the printer (paced) on COM16, a receipt
// printer installed, opened, claimed and enabled.
std::unique_ptr<Bench> Install(const std::string& name) {
  if (platform::com::failed(platform::com::register_server(TQUPRT1SO_PATH, false))) return nullptr;
  sim::testing::SimProcess registering(TQUPRT1PO_PROGRAM, {"-RegServer"});
  if (registering.wait() != 0) return nullptr;
  auto b = std::make_unique<Bench>();
  const std::string vport = "bench-uprt-" + name + "-" + std::to_string(getpid());
  b->printer = std::make_unique<sim::testing::SimProcess>(
      sim::testing::SimProcess::opos_sim({"escpos", "vport:" + vport, "--pace"}));
  if (!b->printer->wait_ready(vport)) return nullptr;
  const std::string key = std::string(opos::kServiceOposKey) + "\\POSPrinter\\" + name;
  if (!bench::install("POSPrinter", name, "OPOS.POSPrinter.TqUPrt1SO.1", kPort, vport) ||
      !bench::set_text(key, "Present_Receipt", "True") || !bench::set_text(key, "Command_Timeout", "20000") ||
      !bench::set_text(key + "\\Receipt", "Line_Chars_List", "42,48,56") ||
      !bench::set_text(key + "\\Receipt", "Line_Chars", "48") ||
      !bench::set_text(key + "\\Receipt", "Line_Width", "576") || !bench::set_text(key + "\\Stat", "", ""))
    return nullptr;
  b->receipt = std::make_unique<opos::co::POSPrinter>();
  b->receipt->events().output_complete = [raw = b.get()](int32_t id) { raw->completions.push_back(id); };
  if (b->receipt->Open(name) != opos::kSuccess || b->receipt->ClaimDevice(5000) != opos::kSuccess) return nullptr;
  b->receipt->SetDeviceEnabled(true);
  if (!b->receipt->DeviceEnabled()) return nullptr;
  return b;
}

std::u16string Line(int n) {
  std::string text = "Item " + std::to_string(n) + std::string(30, '.') + " 1.00\n";
  return std::u16string(text.begin(), text.end());
}

void ReportWire(benchmark::State& state, std::size_t bytes, double elapsed_us, int lines) {
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["bytes_per_line"] = static_cast<double>(bytes) / lines;
  state.counters["elapsed_ms"] = elapsed_us / 1000;
  state.counters["line_busy"] = WireUs(bytes) / elapsed_us;
}

void BM_UPrtReceiptSynchronous(benchmark::State& state) {
  auto b = Install("BenchUPrtSync");
  if (!b) {
    state.SkipWithError("cannot install the printer");
    return;
  }
  std::u16string receipt;
  for (int n = 1; n <= kLines; ++n) receipt += Line(n);
  for (auto _ : state) {
    b->Clear();
    const Clock::time_point start = Clock::now();
    if (b->receipt->PrintNormal(opos::ptr::kReceipt, receipt) != opos::kSuccess) {
      state.SkipWithError("PrintNormal failed");
      return;
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    ReportWire(state, b->HostBytes(), us, kLines);
  }
  state.SetLabel("reference: one job, one completion byte");
  b->receipt->Close();
}

void BM_UPrtReceiptAsynchronous(benchmark::State& state) {
  auto b = Install("BenchUPrtAsync");
  if (!b) {
    state.SkipWithError("cannot install the printer");
    return;
  }
  b->receipt->SetAsyncMode(true);
  for (auto _ : state) {
    b->Clear();
    b->completions.clear();
    const Clock::time_point start = Clock::now();
    for (int n = 1; n <= kLines; ++n)
      if (b->receipt->PrintNormal(opos::ptr::kReceipt, Line(n)) != opos::kSuccess) {
        state.SkipWithError("PrintNormal failed");
        return;
      }
    if (!opos::co::pump_until([&] { return b->completions.size() >= static_cast<std::size_t>(kLines); }, 120000)) {
      state.SkipWithError("the completions did not all come");
      return;
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    ReportWire(state, b->HostBytes(), us, kLines);
  }
  state.SetLabel("reference: the Port Object sends a job after the last one's completion byte");
  b->receipt->Close();
}

void BM_UPrtCompletionToEvent(benchmark::State& state) {
  auto b = Install("BenchUPrtDone");
  if (!b) {
    state.SkipWithError("cannot install the printer");
    return;
  }
  b->receipt->SetAsyncMode(true);
  std::vector<double> latencies_us;
  for (auto _ : state) {
    for (int i = 0; i < 30; ++i) {
      b->Clear();
      b->completions.clear();
      const Clock::time_point start = Clock::now();
      if (b->receipt->PrintNormal(opos::ptr::kReceipt, u"one line\n") != opos::kSuccess) {
        state.SkipWithError("PrintNormal failed");
        return;
      }
      if (!opos::co::pump_until([&] { return !b->completions.empty(); }, 10000)) {
        state.SkipWithError("no completion");
        return;
      }
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      latencies_us.push_back(us - WireUs(b->HostBytes() + 1));
    }
  }
  bench::report_latencies(state, latencies_us);
  state.SetLabel("the job's and its completion byte's wire time taken off; reference: none");
  b->receipt->Close();
}

}  // namespace

BENCHMARK(BM_UPrtReceiptSynchronous)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UPrtReceiptAsynchronous)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UPrtCompletionToEvent)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

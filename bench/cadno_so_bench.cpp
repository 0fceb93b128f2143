// The single cable's Service Objects (TqCadnoSO) through the single-cable Port Object program,
// which COM starts as a process of its own:
// - a label line from the simulated scanner to the application's data event, the line paced at
//   9600 baud 7E2: from its first byte, next to the time the line's bytes take on that wire, and
//   so from its last byte;
// - the wake-ups of an enabled Scanner left alone, the line simulator a process of its own;
// - a synchronous ReadWeight of a stable weight (a status and a weight command) from the call to
//   its return at 9600 baud 7E2, next to the wire time of both commands and their replies;
// - the wake-ups of an enabled Scale left alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/idle.h"
#include "bench/latency.h"
#include "co/scale.h"
#include "co/scanner.h"
#include "platform/com/client.h"
#include "sim/cadno/cadno_line.h"
#include "sim/testing/sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBitsPerByte = 11;  // "9600,E,7,2": start, 7 data, parity, 2 stop
constexpr double kBaud = 9600;
const std::string kPort = "COM12";

double WireUs(std::size_t bytes) { return static_cast<double>(bytes) * kBitsPerByte / kBaud * 1e6; }

// The module and the Port Object program registered, the device installed on COM12 mapped to
// `vport`; the first connection does not wait for a reset that the simulated unit never asks for.
bool InstallScanner(const std::string& vport) {
  if (platform::com::failed(platform::com::register_server(TQCADNOSO_PATH, false))) return false;
  sim::testing::SimProcess registering(TQCADNOPO_PROGRAM, {"-RegServer"});
  if (registering.wait() != 0) return false;
  const std::string key = std::string(opos::kServiceOposKey) + "\\Scanner\\BenchCadnoScanner";
  return bench::install("Scanner", "BenchCadnoScanner", "OPOS.Scanner.TqCadnoSO.Scanner.1", kPort, vport) &&
         bench::set_text(key, "Initial_DelayTime", "0");
}

void BM_CadnoLabelToDataEvent(benchmark::State& state) {
  const std::string vport = "bench-cadno-label-" + std::to_string(getpid());
  if (!InstallScanner(vport)) {
    state.SkipWithError("cannot install the scanner");
    return;
  }
  sim::SimulatorOptions paced;
  paced.vport.pace = true;
  sim::CadnoSimulator line(vport, paced);
  line.unit().set_identify_on_open(false);
  opos::co::Scanner scanner;
  int received = 0;
  Clock::time_point arrived;
  scanner.events().data = [&](int32_t) {
    arrived = Clock::now();
    ++received;
    scanner.SetDataEventEnabled(true);
  };
  if (scanner.Open("BenchCadnoScanner") != opos::kSuccess || scanner.ClaimDevice(5000) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the scanner");
    return;
  }
  scanner.SetDeviceEnabled(true);
  scanner.SetDataEventEnabled(true);
  line.scanner().wait_enabled(true);

  const std::string label = "F4901234567894";
  std::vector<double> latencies_us;
  for (auto _ : state) {
    for (int i = 0; i < 300; ++i) {
      const int before = received;
      line.send_label(label);
      const Clock::time_point first_byte = Clock::now();
      if (!opos::co::pump_until([&] { return received > before; }, 5000)) {
        state.SkipWithError("a label did not arrive");
        return;
      }
      latencies_us.push_back(std::chrono::duration<double, std::micro>(arrived - first_byte).count());
    }
  }
  bench::report_latencies(state, latencies_us);
  // Paced, the last byte (the CR) leaves the wire time after the first: what passes the wire
  // time is the time from the last byte to the application.
  const double wire_us = WireUs(label.size() + 1);
  state.counters["wire_us"] = wire_us;
  state.counters["after_last_byte_median_us"] = state.counters["median_us"] - wire_us;
  state.counters["after_last_byte_p99_us"] = state.counters["p99_us"] - wire_us;
  state.SetLabel("reference: the line's wire time");
  scanner.Close();
}

void BM_CadnoScannerIdle(benchmark::State& state) {
  const std::string vport = "bench-cadno-idle-" + std::to_string(getpid());
  sim::testing::SimProcess simulator = sim::testing::SimProcess::opos_sim({"cadno", "vport:" + vport});
  if (!simulator.wait_ready(vport) || !simulator.say("ident-on-open off") || !InstallScanner(vport)) {
    state.SkipWithError("cannot start the line or install the scanner");
    return;
  }
  opos::co::Scanner scanner;
  if (scanner.Open("BenchCadnoScanner") != opos::kSuccess || scanner.ClaimDevice(5000) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the scanner");
    return;
  }
  scanner.SetDeviceEnabled(true);
  scanner.SetDataEventEnabled(true);
  bench::MeasureIdle(state, "the Port Object thread every PeekInterval, 100 ms: 10/s");
  scanner.Close();
}

// The Scale installed on COM12 (in pounds, as the simulated scale weighs).
bool InstallScale(const std::string& vport) {
  if (platform::com::failed(platform::com::register_server(TQCADNOSO_PATH, false))) return false;
  sim::testing::SimProcess registering(TQCADNOPO_PROGRAM, {"-RegServer"});
  if (registering.wait() != 0) return false;
  const std::string key = std::string(opos::kServiceOposKey) + "\\Scale\\BenchCadnoScale";
  return bench::install("Scale", "BenchCadnoScale", "OPOS.Scale.TqCadnoSO.Scale.1", kPort, vport) &&
         bench::set_text(key, "Initial_DelayTime", "0");
}

void BM_CadnoReadWeight(benchmark::State& state) {
  const std::string vport = "bench-cadno-weight-" + std::to_string(getpid());
  if (!InstallScale(vport)) {
    state.SkipWithError("cannot install the scale");
    return;
  }
  sim::SimulatorOptions paced;
  paced.vport.pace = true;
  sim::CadnoSimulator line(vport, paced);
  line.unit().set_identify_on_open(false);
  line.scale().set_status('0', '4');
  line.scale().set_weight("00150");
  opos::co::Scale scale;
  if (scale.Open("BenchCadnoScale") != opos::kSuccess || scale.ClaimDevice(5000) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the scale");
    return;
  }
  scale.SetDeviceEnabled(true);
  std::vector<double> latencies_us;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      int32_t weight = 0;
      const Clock::time_point start = Clock::now();
      if (scale.ReadWeight(&weight, 5000) != opos::kSuccess || weight != 1500) {
        state.SkipWithError("a read failed");
        return;
      }
      latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  bench::report_latencies(state, latencies_us);
  // "13" CR and "1310004" CR, "11" CR and "1100150" CR.
  state.counters["wire_us"] = WireUs(3 + 8 + 3 + 8);
  state.SetLabel("reference: the wire time of both commands and replies");
  scale.Close();
}

void BM_CadnoScaleIdle(benchmark::State& state) {
  const std::string vport = "bench-cadno-scale-idle-" + std::to_string(getpid());
  sim::testing::SimProcess simulator = sim::testing::SimProcess::opos_sim({"cadno", "vport:" + vport});
  if (!simulator.wait_ready(vport) || !simulator.say("ident-on-open off") || !simulator.say("status 0 4") ||
      !InstallScale(vport)) {
    state.SkipWithError("cannot start the line or install the scale");
    return;
  }
  opos::co::Scale scale;
  if (scale.Open("BenchCadnoScale") != opos::kSuccess || scale.ClaimDevice(5000) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the scale");
    return;
  }
  scale.SetDeviceEnabled(true);
  scale.SetDataEventEnabled(true);
  bench::MeasureIdle(state, "the Port Object thread every 100 ms: 10/s");
  scale.Close();
}

BENCHMARK(BM_CadnoLabelToDataEvent)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CadnoReadWeight)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CadnoScaleIdle)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CadnoScannerIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

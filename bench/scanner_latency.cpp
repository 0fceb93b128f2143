// How long a label takes from the scanner to the application: from the moment the simulator has
// written a label's last byte to the application's data event, over many labels, next to the time
// the label's bytes take on the wire at the configured line rate.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/latency.h"
#include "co/scanner.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/serial/port_map.h"
#include "sim/scanner_device.h"

namespace reg = platform::registry;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLabels = 1000;
constexpr double kBitsPerByte = 11;  // "9600,E,8,1": start, 8 data, parity, stop
constexpr double kBaud = 9600;

bool set_text(const std::string& key, const std::string& name, const std::string& value) {
  reg::Opened k = reg::local_machine().create(key, reg::kKeyAllAccess);
  return k && k.key.set_string(name, value) == 0;
}

void BM_LabelToDataEvent(benchmark::State& state) {
  const std::string vport = "bench-scanner-" + std::to_string(getpid());
  const std::string key = std::string(opos::kServiceOposKey) + "\\Scanner\\BenchScanner";
  if (platform::com::failed(platform::com::register_server(TQSCANSO_PATH, false)) ||
      !set_text(key, "", "OPOS.SCANNER.TQSCANSO.HALVERN.1") || !set_text(key, "Port", "COM7") ||
      !set_text(std::string(platform::serial::RegistryPortMap::kKey), "COM7", "vport:" + vport)) {
    state.SkipWithError("cannot install the scanner");
    return;
  }
  sim::ScannerSimulator simulator(sim::ScannerKind::Default, vport);
  opos::co::Scanner scanner;
  int received = 0;
  Clock::time_point arrived;
  scanner.events().data = [&](int32_t) {
    arrived = Clock::now();
    ++received;
    scanner.SetDataEventEnabled(true);
  };
  if (scanner.Open("BenchScanner") != opos::kSuccess || scanner.ClaimDevice(3000) != opos::kSuccess) {
    state.SkipWithError("cannot open and claim the scanner");
    return;
  }
  scanner.SetDeviceEnabled(true);
  scanner.SetDataEventEnabled(true);
  simulator.scanner().wait_enabled(true);

  const std::string label = "4901234567894";
  std::vector<double> latencies_us;
  for (auto _ : state) {
    for (int i = 0; i < kLabels; ++i) {
      const int before = received;
      simulator.scanner().send_label(sim::Symbology::Ean13, label);
      const Clock::time_point written = Clock::now();
      if (!opos::co::pump_until([&] { return received > before; }, 5000)) {
        state.SkipWithError("a label did not arrive");
        return;
      }
      latencies_us.push_back(std::chrono::duration<double, std::micro>(arrived - written).count());
    }
  }
  bench::report_latencies(state, latencies_us);
  // The frame is the label, its identifier and the end sentinel.
  state.counters["wire_us"] = (static_cast<double>(label.size()) + 2) * kBitsPerByte / kBaud * 1e6;
  scanner.ReleaseDevice();
  scanner.Close();
}

BENCHMARK(BM_LabelToDataEvent)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_main(argc, argv); }

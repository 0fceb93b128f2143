// What the benchmarks share: the median and 99th percentile of the measured times as counters,
// the devices they install, and a main that runs the benchmarks against a registry of their own.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "opos/opos.h"
#include "platform/registry/registry.h"
#include "platform/serial/port_map.h"
#include "platform/sync/sync.h"

namespace bench {

// Sets the text value `name` of `key` under HKEY_LOCAL_MACHINE, making the key as needed.
inline bool set_text(const std::string& key, const std::string& name, const std::string& value) {
  platform::registry::Opened k = platform::registry::local_machine().create(key, platform::registry::kKeyAllAccess);
  return k && k.key.set_string(name, value) == 0;
}

// Installs the logical device `name` of `device_class`, served by `prog_id` on `port`; with
// `vport`, the port maps to that virtual port, where a simulator plays the device.
inline bool install(const std::string& device_class, const std::string& name, const std::string& prog_id,
                    const std::string& port, const std::string& vport = {}) {
  const std::string key = std::string(opos::kServiceOposKey) + "\\" + device_class + "\\" + name;
  if (!set_text(key, "", prog_id) || !set_text(key, "Port", port)) return false;
  return vport.empty() || set_text(std::string(platform::serial::RegistryPortMap::kKey), port, "vport:" + vport);
}

// Sets the counters median_us and p99_us from the times (microseconds); sorts them.
inline void report_latencies(benchmark::State& state, std::vector<double>& latencies_us) {
  if (latencies_us.empty()) return;
  std::sort(latencies_us.begin(), latencies_us.end());
  const auto at = [&](double q) {
    return latencies_us[static_cast<std::size_t>(q * static_cast<double>(latencies_us.size() - 1))];
  };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
}

// Runs the registered benchmarks with OPOS_REGISTRY in a folder of their own and named objects
// of their own (the devices they open must not meet a terminal's real ones), both removed after.
inline int run_main(int argc, char** argv) {
  char folder[] = "/tmp/opos-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("OPOS_REGISTRY", (std::string(folder) + "/registry.db").c_str(), 1);
  setenv("OPOS_SYNC_NAMESPACE", ("opos-bench-" + std::to_string(getpid())).c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::remove_all(platform::sync::object_directory(), ec);
  return 0;
}

}  // namespace bench

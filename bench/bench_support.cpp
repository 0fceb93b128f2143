#include "bench/bench_support.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "opos/opos.h"
#include "platform/registry/registry.h"
#include "platform/serial/port_map.h"

namespace opos::bench {

namespace reg = platform::registry;

bool SetText(const std::string& key, const std::string& name, const std::string& value) {
  reg::Opened k = reg::local_machine().create(key, reg::kKeyAllAccess);
  return k && k.key.set_string(name, value) == 0;
}

bool Install(const std::string& device_class, const std::string& name, const std::string& prog_id,
             const std::string& port, const std::string& vport) {
  const std::string key = std::string(opos::kServiceOposKey) + "\\" + device_class + "\\" + name;
  if (!SetText(key, "", prog_id) || !SetText(key, "Port", port)) return false;
  return vport.empty() || SetText(std::string(platform::serial::RegistryPortMap::kKey), port, "vport:" + vport);
}

int RunBenchmarks(int argc, char** argv) {
  char folder[] = "/tmp/opos-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("OPOS_REGISTRY", (std::string(folder) + "/registry.db").c_str(), 1);
  // Named objects of its own: the devices it opens must not meet a terminal's real ones.
  setenv("OPOS_SYNC_NAMESPACE", ("opos-bench-" + std::to_string(getpid())).c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}

}  // namespace opos::bench

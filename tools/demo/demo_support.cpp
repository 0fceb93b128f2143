#include "tools/demo/demo_support.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "opos/opos.h"
#include "platform/registry/registry.h"
#include "platform/serial/port_map.h"

namespace opos::demo {

namespace reg = platform::registry;

namespace {

int failed_steps = 0;

std::vector<std::pair<int, void (*)()>>& sections() {
  static std::vector<std::pair<int, void (*)()>> list;
  return list;
}

}  // namespace

bool say(bool ok, const std::string& what) {
  std::printf("  [%s] %s\n", ok ? " ok " : "FAIL", what.c_str());
  if (!ok) ++failed_steps;
  return ok;
}

int failures() { return failed_steps; }

std::string text(const opos::co::BStr& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x20 || c > 0x7E ? '.' : static_cast<char>(c);
  return out;
}

bool set_text(const std::string& key, const std::string& name, const std::string& value) {
  reg::Opened k = reg::local_machine().create(key, reg::kKeyAllAccess);
  return k && k.key.set_string(name, value) == 0;
}

std::string device_key(const std::string& device_class, const std::string& name) {
  return std::string(opos::kServiceOposKey) + "\\" + device_class + "\\" + name;
}

bool install(const std::string& device_class, const std::string& name, const std::string& prog_id,
             const std::string& port) {
  const std::string key = device_key(device_class, name);
  return set_text(key, "", prog_id) && set_text(key, "Port", port);
}

int print_values(const std::string& key) {
  reg::Opened k = reg::local_machine().open(key, reg::kKeyRead);
  int n = 0;
  for (uint32_t i = 0; k; ++i, ++n) {
    const reg::Value v = k.key.enum_value(i);
    if (!v) break;
    const std::string name = v.name.empty() ? "(default)" : v.name;
    if (v.type == reg::kRegDword && v.data.size() == 4) {
      uint32_t number = 0;
      for (int b = 3; b >= 0; --b) number = number << 8 | static_cast<uint8_t>(v.data[static_cast<std::size_t>(b)]);
      std::printf("         %-13s REG_DWORD %u\n", name.c_str(), number);
    } else {
      std::printf("         %-13s REG_SZ    \"%s\"\n", name.c_str(), v.data.substr(0, v.data.find('\0')).c_str());
    }
  }
  return n;
}

bool map_port(const std::string& port, const std::string& vport) {
  return set_text(std::string(platform::serial::RegistryPortMap::kKey), port, "vport:" + vport);
}

SectionRegistrar::SectionRegistrar(int order, void (*run)()) { sections().emplace_back(order, run); }

void run_registered_sections() {
  auto list = sections();
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [order, run] : list) run();
}

}  // namespace opos::demo

// The port map and the device map as the registry keeps them.
#include <string>

#include "platform/registry/registry.h"
#include "platform/serial/port_map.h"

namespace platform::serial {

namespace reg = platform::registry;

namespace {

constexpr std::string_view kSerialComm = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// REG_SZ data is stored with its terminating zero.
std::string text_of(const reg::Value& v) {
  std::string s = v.data;
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

bool is_text(uint32_t type) { return type == reg::kRegSz || type == reg::kRegExpandSz; }

}  // namespace

std::optional<std::string> RegistryPortMap::lookup(std::string_view key) const {
  const reg::Opened opened = reg::local_machine().open(kKey, reg::kKeyRead);
  if (!opened) return std::nullopt;
  const reg::Value v = opened.key.query_value(key);
  if (!v || !is_text(v.type)) return std::nullopt;
  return text_of(v);
}

uint32_t publish_vport_presence(std::string_view vport_name, bool usb, bool present) {
  const reg::Opened ports = reg::local_machine().open(RegistryPortMap::kKey, reg::kKeyRead);
  if (!ports) return ports.error == reg::kErrorFileNotFound ? reg::kErrorSuccess : ports.error;
  const reg::Opened map = reg::local_machine().create(kSerialComm, reg::kKeyReadWrite);
  if (!map) return map.error;
  const std::string wanted = "vport:" + std::string(vport_name);
  uint32_t result = reg::kErrorSuccess;
  for (uint32_t i = 0;; ++i) {
    const reg::Value v = ports.key.enum_value(i);
    if (v.error == reg::kErrorNoMoreItems) break;
    if (!v) return v.error;
    if (!is_text(v.type)) continue;
    const std::string entry = text_of(v);
    if (entry.size() != wanted.size()) continue;
    bool same = true;  // "vport:" in any case, the name exactly
    for (std::size_t k = 0; k < wanted.size() && same; ++k) {
      const char a = k < 6 ? static_cast<char>(entry[k] | 0x20) : entry[k];
      same = a == wanted[k];
    }
    if (!same) continue;
    const std::string com = com_port_key(v.name);
    if (com.empty()) continue;
    const int n = std::stoi(com.substr(3));
    const std::string device = (usb ? "\\Device\\VCP" : "\\Device\\Serial") + std::to_string(n - 1);
    const uint32_t e = present ? map.key.set_string(device, com) : map.key.delete_value(device);
    if (e != reg::kErrorSuccess && !(e == reg::kErrorFileNotFound && !present)) result = e;
  }
  return result;
}

}  // namespace platform::serial

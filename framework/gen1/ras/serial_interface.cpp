#include "framework/gen1/ras/serial_interface.h"

#include <cstdint>

#include "platform/registry/registry.h"

namespace opos::gen1 {

namespace reg = platform::registry;

std::string GetSerialInterfaceName(std::string_view port_name) {
  reg::Opened k = reg::local_machine().open("HARDWARE\\DEVICEMAP\\SERIALCOMM", reg::kKeyRead);
  if (!k) return "Unknown";
  for (uint32_t i = 0;; ++i) {
    const reg::Value v = k.key.enum_value(i, 256, 256);
    if (!v) return "USB";
    std::string data = v.data;
    while (!data.empty() && data.back() == '\0') data.pop_back();
    if (data == port_name) return v.name.compare(0, 11, "\\Device\\Ser") == 0 ? "RS232" : "USB";
  }
}

}  // namespace opos::gen1

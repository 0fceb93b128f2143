// The real ports, through the kernel's I/O permission bitmap.
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

#include "platform/portio/portio.h"
#include "platform/registry/registry.h"

namespace platform::portio {

namespace reg = platform::registry;

namespace {

#if defined(__x86_64__) || defined(__i386__)
// The ports below 0x400, which the bitmap covers; the others read 0xFF and ignore writes.
class DirectPorts final : public PortIo {
 public:
  uint8_t read_port(uint16_t port) override { return port < 0x400 ? inb(port) : 0xFF; }
  void write_port(uint16_t port, uint8_t value) override {
    if (port < 0x400) outb(value, port);
  }
};
#endif

}  // namespace

bool direct_access_configured() {
  reg::Opened key = reg::local_machine().open("SOFTWARE\\OPOS\\Platform\\PortIO", reg::kKeyRead);
  if (!key) return false;
  const reg::Value v = key.key.query_value("Direct");
  return v && v.type == reg::kRegSz && !v.data.empty() && (v.data[0] == 'T' || v.data[0] == 't');
}

Opened open_port_io() {
  Opened out;
  if (!direct_access_configured()) {
    auto bus = std::make_unique<SimulatedBus>();
    bus->attach(std::make_unique<SimulatedI8042>());
    bus->attach(std::make_unique<ServedPorts>());
    out.io = std::move(bus);
    return out;
  }
#if defined(__x86_64__) || defined(__i386__)
  if (ioperm(0, 0x400, 1) != 0) {
    out.error = kErrorAccessDenied;
    return out;
  }
  out.io = std::make_unique<DirectPorts>();
#else
  out.error = kErrorNotSupported;
#endif
  return out;
}

}  // namespace platform::portio

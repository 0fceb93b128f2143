// DKLDRV01: the port-I/O kit of the DKL cash drawer, as the library its Service Object loads by
// name: four functions with C linkage over the machine's ports as open_port_io() gives them (the
// simulated bus unless the machine is configured for real port access).
//
// The ports are opened by the first OpenTVicPort of the process and kept until as many
// CloseTVicPort calls have come; ReadPort and WritePort without open ports read 0xFF and do
// nothing.
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/portio/portio.h"

namespace {

namespace pp = platform::portio;

struct Kit {
  std::mutex mu;
  std::unique_ptr<pp::PortIo> io;
  long opens = 0;
};

Kit& kit() {
  static Kit* k = new Kit;  // never destroyed: the Service Object may call in as the process ends
  return *k;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int OpenTVicPort() {
  Kit& k = kit();
  std::lock_guard lk(k.mu);
  if (!k.io) {
    pp::Opened opened = pp::open_port_io();
    if (!opened) return 0;
    k.io = std::move(opened.io);
  }
  ++k.opens;
  return 1;
}

__attribute__((visibility("default"))) void CloseTVicPort() {
  Kit& k = kit();
  std::lock_guard lk(k.mu);
  if (k.opens > 0 && --k.opens == 0) k.io.reset();
}

__attribute__((visibility("default"))) uint8_t ReadPort(uint16_t port) {
  Kit& k = kit();
  std::lock_guard lk(k.mu);
  return k.io ? k.io->read_port(port) : 0xFF;
}

__attribute__((visibility("default"))) void WritePort(uint16_t port, uint8_t value) {
  Kit& k = kit();
  std::lock_guard lk(k.mu);
  if (k.io) k.io->write_port(port, value);
}

}  // extern "C"

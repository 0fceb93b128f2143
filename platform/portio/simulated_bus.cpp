#include "platform/portio/portio.h"

namespace platform::portio {

namespace pk = platform::keyboard;

void SimulatedBus::attach(std::unique_ptr<BusDevice> device) {
  std::lock_guard lk(mu_);
  devices_.push_back(std::move(device));
}

BusDevice* SimulatedBus::device_for(uint16_t port) {
  for (auto& d : devices_)
    if (d->serves(port)) return d.get();
  return nullptr;
}

uint8_t SimulatedBus::read_port(uint16_t port) {
  std::lock_guard lk(mu_);
  BusDevice* d = device_for(port);
  return d ? d->read(port) : 0xFF;
}

void SimulatedBus::write_port(uint16_t port, uint8_t value) {
  std::lock_guard lk(mu_);
  if (BusDevice* d = device_for(port)) d->write(port, value);
}

uint8_t SimulatedI8042::read(uint16_t port) {
  if (port != kI8042Status) return 0;
  // A busy keyboard says when it takes bytes again; until then the buffer stays full.
  if (input_full_ && line_ && line_->ready()) input_full_ = false;
  return static_cast<uint8_t>(0x14 | (input_full_ ? kI8042InputFull : 0));
}

void SimulatedI8042::write(uint16_t port, uint8_t value) {
  if (port != kI8042Data) return;
  if (!line_) line_ = pk::ControllerLine::open();
  if (!line_) return;  // no keyboard on the line: the byte is lost
  switch (line_->write(value)) {
    case pk::ControllerLine::Write::Taken:
      input_full_ = false;
      break;
    case pk::ControllerLine::Write::Busy:
      input_full_ = true;
      break;
    case pk::ControllerLine::Write::Gone:
      line_.reset();
      input_full_ = false;
      break;
  }
}

}  // namespace platform::portio

// The simulated devices, by name.
#include "sim/echo_device.h"
#include "sim/simulator.h"

namespace sim {

std::unique_ptr<Device> make_device(std::string_view name) {
  if (name == "echo") return std::make_unique<EchoDevice>();
  return nullptr;
}

}  // namespace sim

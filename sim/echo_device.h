// The echo device: answers every byte with itself.
#pragma once

#include "sim/simulator.h"

namespace sim {

class EchoDevice final : public Device {
 public:
  const char* name() const override { return "echo"; }
  void on_host_bytes(Simulator& sim, std::string_view bytes) override { sim.respond(bytes); }
};

}  // namespace sim

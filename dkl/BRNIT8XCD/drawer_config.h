// The drawer's configuration as the device key gives it, and the GPIO set-up list's reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brnit8xcd {

using GpioPairs = std::vector<std::pair<uint16_t, uint8_t>>;

struct InitGpio {
  GpioPairs pairs;    // the (port, byte) writes, in order; an unpaired last number is left out
  std::string error;  // empty when the list is good
  bool valid() const { return error.empty(); }
};

// Reads "2e,87,2e,87,2e,07,2f,07,2e,f1.": hexadecimal numbers separated by "," and ended by ".",
// taken as pairs (port, byte). The list is invalid (and none of it is used) without its final
// ".", when a number is empty, longer than 10 characters or not hexadecimal, or when a port is
// above 0xFFFF or a byte above 0xFF.
InitGpio ParseInitGpio(std::string_view text);

struct DrawerConfig {
  int drawer = 0;  // 1 or 2; 0 while no selection was made
  bool gpio = false;
  InitGpio init;
  uint16_t open_addr = 0;
  uint8_t open1 = 0, open2 = 0, close = 0;
  uint32_t sleep_ms = 0;
  uint16_t status_addr = 0;
  uint8_t status_mask = 0;
};

}  // namespace brnit8xcd

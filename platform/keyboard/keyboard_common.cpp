// The system version and the typematic encoding: no state, no back end.
#include <cstdlib>
#include <string_view>

#include "platform/keyboard/keyboard.h"

namespace platform::keyboard {

uint8_t typematic_byte(uint16_t rate, uint16_t delay) {
  // The period code for each rate 0..30 characters per second: the code whose repeat rate lies
  // nearest, 28 and above the fastest code, 2 and below the slowest.
  static constexpr uint8_t kPeriod[31] = {
      0x1F, 0x1F, 0x1F, 0x1A, 0x17, 0x14, 0x12, 0x11, 0x0F, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x09, 0x08,
      0x07, 0x06, 0x05, 0x05, 0x04, 0x03, 0x03, 0x02, 0x02, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00,
  };
  const uint8_t period = kPeriod[rate > 30 ? 30 : rate];
  const uint8_t delay_code = delay <= 250 ? 0 : delay <= 500 ? 1 : delay <= 750 ? 2 : 3;
  return static_cast<uint8_t>(delay_code << 5 | period);
}

bool get_version_ex(OsVersionInfo& info) {
  const char* v = std::getenv("OPOS_SYSTEM_VERSION");
  const std::string_view which = v ? v : "";
  if (which == "fail") return false;
  if (which == "9x" || which == "4.10") {
    info = {4, 10, 1998, VER_PLATFORM_WIN32_WINDOWS};
  } else if (which == "4.0") {
    info = {4, 0, 950, VER_PLATFORM_WIN32_WINDOWS};
  } else {
    info = {5, 1, 2600, VER_PLATFORM_WIN32_NT};
  }
  return true;
}

}  // namespace platform::keyboard

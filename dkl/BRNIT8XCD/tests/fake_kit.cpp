// Port-I/O kits that fail: one whose OpenTVicPort answers 0, one without WritePort. Neither
// touches a port.
#include <cstdint>

extern "C" {

__attribute__((visibility("default"))) int OpenTVicPort() {
#if defined(FAKE_KIT_OPEN_FAILS)
  return 0;
#else
  return 1;
#endif
}
__attribute__((visibility("default"))) void CloseTVicPort() {}
__attribute__((visibility("default"))) uint8_t ReadPort(uint16_t) { return 0xFF; }
#if !defined(FAKE_KIT_LACKS_WRITE)
__attribute__((visibility("default"))) void WritePort(uint16_t, uint8_t) {}
#endif
}

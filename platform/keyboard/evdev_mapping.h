// Key events from an event device (evdev) as set-1 key events, and back: the pure part of the
// evdev back end, kept apart so that it can be tested without a device.
//
// The PS/2 keyboard driver reports each key as a scan-code event (EV_MSC/MSC_SCAN: the set-1
// make code, plus 0x80 for an E0 key) followed by the key event (EV_KEY: 1 press, 0 release,
// 2 repeat) and a report (EV_SYN/SYN_REPORT). The input core drops the key event of a release
// whose key is not down, and a code the driver has no key for comes without one, so a scan code
// that no key event follows is taken as a release: this keyboard sends its special keys as
// releases alone. A key event without a scan code (another kind of keyboard) is mapped from its
// key code.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/keyboard/scan_codes.h"

namespace platform::keyboard::evdev {

// The event types and codes used here, as the kernel numbers them.
inline constexpr uint16_t kEvSyn = 0x00;
inline constexpr uint16_t kEvKey = 0x01;
inline constexpr uint16_t kEvMsc = 0x04;
inline constexpr uint16_t kSynReport = 0;
inline constexpr uint16_t kSynDropped = 3;
inline constexpr uint16_t kMscScan = 4;
inline constexpr uint16_t kKeyNumLock = 69;
inline constexpr uint16_t kKeyPause = 119;

// One key event of a report, with the key code it came with (0: none).
struct Key {
  Stroke stroke{};
  uint16_t code = 0;
  bool operator==(const Key&) const = default;
};

class FrameDecoder {
 public:
  // Takes one input event; at the end of a report the keys it held, in order.
  std::vector<Key> feed(uint16_t type, uint16_t code, int32_t value);

 private:
  void flush_scan();
  std::vector<Key> keys_;
  std::optional<uint32_t> scan_;  // a scan code not yet followed by its key event
  bool dropped_ = false;          // the kernel lost events: skip to the next report
};

// The set-1 key event of a PS/2 driver's scan code (nothing for a code of another keyboard).
std::optional<Stroke> stroke_of_scan(uint32_t scan, bool release);
// The set-1 key event of a key code, for keys that come without a scan code.
std::optional<Stroke> stroke_of_code(uint16_t code, bool release);
// The key code of a set-1 key (0: none), and the scan code the PS/2 driver would report.
uint16_t code_of_stroke(const Stroke& stroke);
uint32_t scan_of_stroke(const Stroke& stroke);

}  // namespace platform::keyboard::evdev

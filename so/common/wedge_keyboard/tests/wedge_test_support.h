// What the tests of the keyboard-wedge Service Objects share: a chosen system version, the
// shared firmware record forgotten, waits that pump the calling thread (whose hooks and events
// run only while it pumps), counting the keyboard's commands, and finding a key's own report.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "co/control_object.h"
#include "platform/keyboard/injected_keyboard.h"
#include "platform/keyboard/scan_codes.h"
#include "platform/sync/sync.h"
#include "platform/window/window.h"

namespace wedge_test {

// The system version for the life of the object ("NT", "4.0", "4.10").
class SystemVersion {
 public:
  explicit SystemVersion(const char* version) { setenv("OPOS_SYSTEM_VERSION", version, 1); }
  ~SystemVersion() { unsetenv("OPOS_SYSTEM_VERSION"); }
  SystemVersion(const SystemVersion&) = delete;
  SystemVersion& operator=(const SystemVersion&) = delete;
};

// The record "Orvanta Keyboard FW Version" keeps the firmware numbers while any keyboard-wedge
// device is open: a test that wants the keyboard asked forgets them there too.
inline void forget_firmware_record() {
  auto record =
      platform::sync::SharedMemory::open("Orvanta Keyboard FW Version", platform::sync::SharedMemory::View::ReadWrite);
  if (record && record->size() >= 8) {
    std::atomic_ref<uint32_t>(reinterpret_cast<uint32_t*>(record->data())[0]).store(0);
    std::atomic_ref<uint32_t>(reinterpret_cast<uint32_t*>(record->data())[1]).store(0);
  }
}

// For a state that no event announces: looked at between short pumps, up to `ms`.
inline bool wait_for(const std::function<bool()>& done, uint32_t ms = 10000) {
  for (uint32_t spent = 0; spent < ms; spent += 20)
    if (opos::co::pump_until(done, 20)) return true;
  return done();
}

inline std::unique_ptr<platform::sync::Event> named_event(const char* name) {
  return std::move(platform::sync::Event::create(name, true, false).object);
}

// Runs this thread's messages until `event` is set; false after 30 s.
inline bool pump_until_set(platform::sync::Event& event) {
  platform::sync::Waitable* objects[] = {&event};
  for (;;) {
    const platform::sync::WaitResult r = platform::window::msg_wait_any(objects, 30000);
    if (r.acquired() && r.index == 0) return true;
    if (!r.acquired()) return false;
    opos::co::pump_pending();
  }
}

// The key events that set-1 `bytes` carry, in order.
inline std::vector<platform::keyboard::Stroke> strokes_of(std::string_view bytes) {
  std::vector<platform::keyboard::Stroke> strokes;
  platform::keyboard::Set1Decoder decoder;
  for (char c : bytes)
    if (const auto s = decoder.feed(static_cast<uint8_t>(c))) strokes.push_back(*s);
  return strokes;
}

// Whether the last of `reports` are those of `strokes`, in order. A key's report is told by its
// stroke: the report of a key typed before (the tail of the keyboard's answer to a command) may
// still come in after a clear, ahead of the key's own.
inline bool reports_end_with(const std::vector<platform::keyboard::KeyReport>& reports,
                             const std::vector<platform::keyboard::Stroke>& strokes) {
  if (reports.size() < strokes.size()) return false;
  for (std::size_t i = 0; i < strokes.size(); ++i)
    if (!(reports[reports.size() - strokes.size() + i].stroke == strokes[i])) return false;
  return true;
}

inline int count_code(const std::vector<uint8_t>& codes, uint8_t code) {
  int n = 0;
  for (uint8_t c : codes) n += c == code;
  return n;
}

}  // namespace wedge_test

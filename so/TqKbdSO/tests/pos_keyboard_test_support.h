// What the POSKeyboard tests share: the module registered in a registry of the test's own, the
// simulated POS keyboard, a chosen system version, device keys, and a view of the data section
// "POSKBDAT" that the library shares with every process (its key table, format and firmware
// numbers outlive a test, so each test starts them afresh).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "co/control_object.h"
#include "co/pos_keyboard.h"
#include "opos/opos.h"
#include "opos/pos_keyboard.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/sync/sync.h"
#include "platform/window/window.h"
#include "sim/pos_keyboard.h"
#include "so/common/wedge_keyboard/tests/wedge_test_support.h"

namespace kbd_test {

namespace reg = platform::registry;
namespace psync = platform::sync;
using opos::co::BStr;
using opos::co::pump_until;

inline constexpr const char* kProgId = "OPOS.POSKeyboard.tqkbdso.tqkbd.1";
inline constexpr const char* kDevice = "TestPosKeyboard";
inline constexpr const char* kOtherDevice = "OtherPosKeyboard";

// The key data of POS key n (1..50) as the table holds it at load.
inline constexpr uint8_t kBreak1 = 0x9E;  // POS key 1
inline int32_t LongKeyData(int32_t value, uint8_t scan_byte) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) << 16 | 0xE000u | scan_byte);
}

using wedge_test::count_code;
using wedge_test::SystemVersion;
using wedge_test::wait_for;

inline std::string device_key(std::string_view device = kDevice) {
  return std::string(opos::kServiceOposKey) + "\\POSKeyboard\\" + std::string(device);
}

inline void write_device_key(std::string_view device = kDevice) {
  reg::Opened k = reg::local_machine().create(device_key(device), reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.set_string("", kProgId), 0u);
  EXPECT_EQ(k.key.set_string("InstallDate", "2026/12/01"), 0u);
}

inline void set_text(std::string_view name, std::string_view value, std::string_view device = kDevice) {
  reg::Opened k = reg::local_machine().open(device_key(device), reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.set_string(name, value), 0u);
}

inline void set_number(std::string_view name, uint32_t value, std::string_view device = kDevice) {
  reg::Opened k = reg::local_machine().open(device_key(device), reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.set_dword(name, value), 0u);
}

// The section "POSKBDAT" as every process that loads the library sees it.
class SharedSection {
 public:
  enum Offset : std::size_t {
    HookHandle = 0,
    Enabled = 4,
    FocusIndependent = 12,
    PosKeyCount = 16,
    KeyTable = 24,
    ReadIndex = 536,
    WriteIndex = 540,
    Ring = 552,
    Format = 808,
    Firmware2 = 816,
    Firmware1 = 820,
  };
  // Opens the section; made here first, it is filled as the library's first load fills it: the
  // keyboard's POS keys 1..50 with the values 2001 on, 38 of them in use, format 1001.
  SharedSection() {
    std::array<std::byte, 840> initial{};
    memory_ = std::move(psync::open_module_section("TqKbdSO", "POSKBDAT", initial_image(initial)).object);
  }
  bool ok() const { return memory_ != nullptr; }
  uint32_t get(std::size_t offset) const { return word(offset).load(); }
  void set(std::size_t offset, uint32_t v) { word(offset).store(v); }
  int32_t key_value(int entry) const { return static_cast<int32_t>(get(KeyTable + 8u * entry + 4)); }
  uint32_t waiting() const { return get(WriteIndex) - get(ReadIndex); }
  // Writes key data into the ring as the hook writes it, but unannounced: the keys of a hook
  // whose reader was busy, which wait in the ring until the reader looks again.
  void push_unannounced(uint32_t key_data) {
    const uint32_t write = get(WriteIndex);
    set(Ring + 8u * (write % 32u), key_data);
    set(WriteIndex, write + 1);
  }

  // The key values, the count and the format as the library's first load sets them, the ring
  // empty; no test changes the scan codes.
  void reset() {
    for (int i = 0; i < 64; ++i) set(KeyTable + 8u * i + 4, i < 50 ? static_cast<uint32_t>(2001 + i) : 0u);
    set(PosKeyCount, 38);
    set(Format, 1001);
    set(ReadIndex, get(WriteIndex));
  }
  // The firmware numbers are kept for the life of the section: a test that wants the keyboard
  // asked forgets them.
  void forget_firmware() {
    set(Firmware1, 0);
    set(Firmware2, 0);
    wedge_test::forget_firmware_record();
  }

 private:
  std::atomic_ref<uint32_t> word(std::size_t offset) const {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(memory_->data() + offset));
  }
  static std::span<const std::byte> initial_image(std::array<std::byte, 840>& bytes) {
    const auto put = [&](std::size_t offset, uint32_t v) {
      for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::byte>(v >> (8 * i));
    };
    for (int n = 1; n <= sim::kPosKeyCount; ++n) {
      put(KeyTable + 8u * (n - 1), static_cast<uint8_t>(sim::pos_key_event(n)[1]));
      put(KeyTable + 8u * (n - 1) + 4, static_cast<uint32_t>(2000 + n));
    }
    put(PosKeyCount, 38);
    put(Format, 1001);
    return bytes;
  }
  std::unique_ptr<psync::SharedMemory> memory_;
};

// Runs this thread's messages (its events, and the hook it installed by claiming) until `done`
// holds, waking for each message that comes, and at least every few milliseconds for a state of
// another thread that no message announces; bounded in real time, whatever the process clock does.
inline bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    opos::co::pump_pending();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    (void)platform::window::msg_wait_any({}, 2);
  }
}

// Types `bytes` on `keyboard` and runs this thread's messages until the keyboard knows what
// became of each of its key events: until its last reports are those events. The keyboard
// reports on a thread of its own, so a report of an event typed before (the last of a firmware
// answer the claim waited for) may still come in first.
inline bool TypeAndWait(sim::PosKeyboard& keyboard, const std::string& bytes) {
  const std::vector<platform::keyboard::Stroke> strokes = wedge_test::strokes_of(bytes);
  const std::size_t before = keyboard.reports().size();
  keyboard.type(bytes);
  return Pump([&] {
    const auto reports = keyboard.reports();
    return reports.size() >= before + strokes.size() && wedge_test::reports_end_with(reports, strokes);
  });
}

inline std::string Text(const BStr& s) { return std::string(s.begin(), s.end()); }
inline BStr Wide(std::string_view s) { return BStr(s.begin(), s.end()); }

}  // namespace kbd_test

// What the Keylock tests share: the module registered in a registry of the test's own, the
// simulated POS keyboard, a chosen system version, the device key, and a view of the data
// section that the library shares with every process.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "co/keylock.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/com/server.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/sync/sync.h"
#include "sim/pos_keyboard.h"
#include "so/common/wedge_keyboard/tests/wedge_test_support.h"

namespace klk_test {

namespace reg = platform::registry;
namespace psync = platform::sync;
using opos::co::BStr;
using opos::co::pump_until;

inline constexpr const char* kProgId = "OPOS.Keylock.tqklkso.tqkbd.1";
inline constexpr const char* kDevice = "TestPosKeylock";

using wedge_test::count_code;
using wedge_test::SystemVersion;
using wedge_test::wait_for;

inline std::string device_key() { return std::string(opos::kServiceOposKey) + "\\Keylock\\" + kDevice; }

inline void write_device_key() {
  reg::Opened k = reg::local_machine().create(device_key(), reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.set_string("", kProgId), 0u);
  EXPECT_EQ(k.key.set_string("EventLog", "Enable"), 0u);
  EXPECT_EQ(k.key.set_string("InstallDate", "2026/12/01"), 0u);
}

inline void set_value(std::string_view name, uint32_t value) {
  reg::Opened k = reg::local_machine().open(device_key(), reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.set_dword(name, value), 0u);
}

// The section ".TQKLKDT" as every process that loads the library sees it: by field number.
class SharedSection {
 public:
  enum Field { HookHandle = 2, KeyPosition = 3, Firmware1 = 5, Firmware2 = 6 };
  SharedSection() {
    std::array<std::byte, 56> initial{};
    initial[12] = std::byte{2};
    memory_ = std::move(psync::open_module_section("TqKlkSO", ".TQKLKDT", initial).object);
  }
  bool ok() const { return memory_ != nullptr; }
  uint32_t get(Field f) const { return std::atomic_ref<uint32_t>(words()[f]).load(); }
  void set(Field f, uint32_t v) { std::atomic_ref<uint32_t>(words()[f]).store(v); }
  // The firmware numbers are kept for the life of the section: a test that wants the keyboard
  // asked forgets them first.
  // So does the record "Orvanta Keyboard FW Version" while a Keylock is open.
  void forget_firmware() {
    set(Firmware1, 0);
    set(Firmware2, 0);
    wedge_test::forget_firmware_record();
  }

 private:
  uint32_t* words() const { return reinterpret_cast<uint32_t*>(memory_->data()); }
  std::unique_ptr<psync::SharedMemory> memory_;
};

}  // namespace klk_test

// What the command-path tests share: the simulated POS keyboard, a chosen system version, a
// data section's firmware fields, and a hook that decodes the firmware answer as the Keylock's
// does (digits from the keypad's virtual keys).
#pragma once

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/keyboard/keyboard.h"
#include "platform/registry/temp_registry.h"
#include "platform/sync/sync.h"
#include "sim/pos_keyboard.h"
#include "so/common/wedge_keyboard/kbd_cmd.h"
#include "so/common/wedge_keyboard/tests/wedge_test_support.h"

namespace kbdcmd_test {

namespace pk = platform::keyboard;
namespace psync = platform::sync;
namespace kcmd = opos::tqkbdcmd;
using namespace std::chrono_literals;

using wedge_test::SystemVersion;

// The firmware fields of a Service Object's data section.
struct Section {
  uint32_t number1 = 0, number2 = 0, alt_state = 0, accumulator = 0, pending = 0, complete = 0;
  kcmd::FirmwareFields fields() { return {&number1, &number2, &alt_state, &pending, &complete}; }
};

// Decodes Alt + keypad digits twice into the section while a request is pending, swallowing
// each event, and signals `answer` when both numbers are in: the Keylock's decoding.
inline pk::LResult decode_answer(Section& s, psync::Event& answer, uint8_t scan, uint8_t vk, bool up) {
  std::atomic_ref<uint32_t> pending(s.pending), state(s.alt_state), acc(s.accumulator);
  if (!pending.load()) return 0;
  if (state.load() == 0) {
    if (scan == pk::kScanAlt && up) return 0;
    state.store(2);
    acc.store(0);
    return 1;
  }
  if (scan == pk::kScanAlt) {
    if (!up) return 1;
    state.store(state.load() - 1);
    if (state.load() == 1) {
      std::atomic_ref<uint32_t>(s.number1).store(acc.load());
      acc.store(0);
    } else {
      std::atomic_ref<uint32_t>(s.number2).store(acc.load());
      std::atomic_ref<uint32_t>(s.complete).store(1);
      answer.set();
    }
    return 1;
  }
  acc.store(acc.load() * 10 + (vk - 0x60u));  // every digit event counts once
  return 1;
}

// The decoder as a hook of `kind` on the calling thread.
inline pk::Hhook install_decoder(int kind, Section& s, psync::Event& answer) {
  return pk::set_windows_hook_ex(kind,
                                 [&s, &answer, kind](int, pk::WParam wp, pk::LParam lp) -> pk::LResult {
                                   if (kind == pk::WH_KEYBOARD_LL) {
                                     const auto* r = reinterpret_cast<const pk::KbdLlHookStruct*>(lp);
                                     return decode_answer(s, answer, static_cast<uint8_t>(r->scanCode),
                                                          static_cast<uint8_t>(r->vkCode),
                                                          (r->flags & pk::LLKHF_UP) != 0);
                                   }
                                   const int32_t flags = static_cast<int32_t>(lp) >> 16;
                                   return decode_answer(s, answer, static_cast<uint8_t>(flags & 0x7F),
                                                        static_cast<uint8_t>(wp & 0xFF), (flags & 0x8000) != 0);
                                 })
      .hook;
}

inline std::unique_ptr<psync::Event> make_event(bool manual = true) {
  return std::move(psync::Event::create("", manual, false).object);
}

inline kcmd::KbdCmdOptions variant_options(kcmd::KbdCmdVariant variant) {
  kcmd::KbdCmdOptions o;
  o.variant = variant;
  return o;
}

// A command path of `variant` opened as a device object opens it.
inline std::unique_ptr<kcmd::CKbdCmd> open_path(kcmd::KbdCmdVariant variant, kcmd::KbdCmdOptions options = {},
                                                int32_t command_byte_delay = -1) {
  options.variant = variant;
  auto cmd = std::make_unique<kcmd::CKbdCmd>(std::move(options));
  if (!cmd->GetVersionEx()) return nullptr;
  cmd->KeyboardSetUp(false, command_byte_delay);  // NumLock on, as OpenService leaves it
  if (cmd->OpenKeyboardDevice() != 0 || cmd->OpenSharedObjects() != 0) return nullptr;
  return cmd;
}

// A simulated keyboard in a registry of the test's own.
struct Bench {
  Bench() { keyboard.set_firmware(50, 12); }
  platform::registry::TempRegistry registry;
  sim::PosKeyboard keyboard;
};

}  // namespace kbdcmd_test

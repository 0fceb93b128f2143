#include "so/TqKlkSO/keylock_hook.h"

#include <array>
#include <cstring>
#include <memory>

#include "platform/sync/sync.h"
#include "so/TqKlkSO/keylock.h"
#include "so/common/wedge_keyboard/hook_state.h"
#include "so/common/wedge_keyboard/kbd_hook.h"

namespace opos::tqklkso {

namespace {

constexpr uint32_t kKeylockVirtualKey = 0xFF;
constexpr uint32_t kScanAlt = 0x38;

tqkbdcmd::HookSection<KeylockSection>& Holder() {
  static tqkbdcmd::HookSection<KeylockSection> holder;
  return holder;
}

tqkbdcmd::HookTarget<CKeylock>& TraceTarget() {
  static tqkbdcmd::HookTarget<CKeylock> target;
  return target;
}

void TraceIn(uint32_t scan, uint32_t vk, uint32_t flags) {
  TraceTarget().With([&](CKeylock* target) {
    if (target) target->TraceKeyIn(scan, vk, flags);
  });
}

pk::LResult Next(int code, pk::WParam wparam, pk::LParam lparam) {
  KeylockSection* s = Section();
  return pk::call_next_hook_ex(s ? s->Get(KeylockSection::HookHandle) : 0, code, wparam, lparam);
}

}  // namespace

KeylockSection* Section() {
  return Holder().Get(
      kModuleName, kSectionName, KeylockSection::kSize,
      [](std::byte* bytes) {
        std::array<uint32_t, KeylockSection::kFieldCount> initial{};
        initial[KeylockSection::KeyPosition] = KeylockSection::kInitialPosition;
        std::memcpy(bytes, initial.data(), KeylockSection::kSize);
      },
      [](std::byte* data) { return std::make_unique<KeylockSection>(reinterpret_cast<uint32_t*>(data)); });
}

platform::sync::Event* SectionWritten() { return Section() ? Holder().Written() : nullptr; }

void SetTraceTarget(CKeylock* target) { TraceTarget().Set(target); }

void ClearTraceTarget(const CKeylock* target) { TraceTarget().Clear(target); }

pk::LResult DecodeKeylockKey(uint32_t kind, pk::WParam wparam, pk::LParam lparam, uint32_t flags, uint32_t scan,
                             uint32_t vk) {
  KeylockSection* s = Section();
  if (!s) return 0;
  using F = KeylockSection;
  // The keylock's events are releases alone: the previous-state bit of the ordinary layout is
  // clear (this keyboard never sends their presses).
  const bool up = (flags & kind) != 0;
  const bool keylock_up = vk == kKeylockVirtualKey && up && (kind == kKindLowLevel || (flags & 0x4000) == 0);
  if (keylock_up && scan >= 2 && scan <= 5) {
    if (s->Get(F::PositionPending) == 1) s->Set(F::PositionSeen, 1);
    s->Set(F::LastWParam, static_cast<uint32_t>(wparam));
    s->Set(F::LastLParam, static_cast<uint32_t>(lparam));
    s->Set(F::KeyPosition, scan - 1);
    Holder().Announce();
    return 1;
  }
  if (s->Get(F::FirmwarePending) != 1) return 0;
  // The firmware answer: Alt down, digits, Alt up, twice. Only the hook writes the state and
  // the accumulator while a request is pending.
  const uint32_t state = s->Get(F::AltState);
  if (state == 0) {
    if (scan == kScanAlt && up) return 0;
    s->Set(F::AltState, 2);
    s->Set(F::Accumulator, 0);
    return 1;
  }
  if (scan == kScanAlt) {
    if (!up) return 1;
    const uint32_t left = state - 1;
    s->Set(F::AltState, left);
    if (left == 0) {
      s->Set(F::Firmware2, s->Get(F::Accumulator));
      s->Set(F::FirmwareComplete, 1);
      Holder().Announce();
    } else if (left == 1) {
      s->Set(F::Firmware1, s->Get(F::Accumulator));
      s->Set(F::Accumulator, 0);
    }
    return 1;
  }
  s->Set(F::Accumulator, s->Get(F::Accumulator) * 10 + (vk - pk::VK_NUMPAD0));
  return 1;
}

pk::Hhook InstallKeylockHook(CKeylock* tracer) {
  KeylockSection* s = Section();
  if (!s) return 0;
  const tqkbdcmd::WedgeHook h =
      tqkbdcmd::InstallWedgeHook(true, &LowLevelKeyboardProc, &KeyboardProc, [&](uint32_t handle) {
        if (tracer) tracer->TraceHook(handle);
      });
  s->Set(KeylockSection::LowLevel, h.low_level ? 1 : 0);
  if (h.hook) s->Set(KeylockSection::HookHandle, h.hook);
  return h.hook;
}

}  // namespace opos::tqklkso

namespace kl = opos::tqklkso;

extern "C" platform::keyboard::LResult KeyboardProc(int code, platform::keyboard::WParam wparam,
                                                    platform::keyboard::LParam lparam) {
  if (code != kl::pk::HC_ACTION) return kl::Next(code, wparam, lparam);
  const auto flags = static_cast<uint32_t>(static_cast<int32_t>(lparam) >> 16);
  const uint32_t scan = flags & 0x7F;
  const auto vk = static_cast<uint32_t>(wparam & 0xFF);
  kl::TraceIn(scan, vk, flags);
  if (const kl::pk::LResult r = kl::DecodeKeylockKey(kl::kKindOrdinary, wparam, lparam, flags, scan, vk)) return r;
  return kl::Next(code, wparam, lparam);
}

extern "C" platform::keyboard::LResult LowLevelKeyboardProc(int code, platform::keyboard::WParam wparam,
                                                            platform::keyboard::LParam lparam) {
  if (code != kl::pk::HC_ACTION || lparam == 0) return kl::Next(code, wparam, lparam);
  const auto* r = reinterpret_cast<const kl::pk::KbdLlHookStruct*>(lparam);
  const uint32_t flags = r->flags, scan = r->scanCode & 0xFF, vk = r->vkCode & 0xFF;
  kl::TraceIn(scan, vk, flags);
  if (const kl::pk::LResult res = kl::DecodeKeylockKey(kl::kKindLowLevel, wparam, lparam, flags, scan, vk)) return res;
  return kl::Next(code, wparam, lparam);
}

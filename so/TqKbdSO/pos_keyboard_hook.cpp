#include "so/TqKbdSO/pos_keyboard_hook.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "opos/pos_keyboard.h"
#include "platform/sync/sync.h"
#include "so/TqKbdSO/pos_keyboard.h"
#include "so/common/wedge_keyboard/hook_state.h"

namespace opos::tqkbdso {

namespace psync = platform::sync;

namespace {

using S = PosKeyboardSection;

// The release scan codes of the POS keys, entries 0..49 of the key table at load; their key
// values are 2001 on.
constexpr uint8_t kReleaseCodes[] = {0x9E, 0xB0, 0xAE, 0xA0, 0x92, 0xA1, 0xA2, 0xA3, 0x97, 0xA4, 0xA5, 0xA6, 0xB2,
                                     0xB1, 0x98, 0x99, 0x90, 0x93, 0x9F, 0x94, 0x96, 0xAF, 0x91, 0xAD, 0x95, 0xAC,
                                     0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xD7, 0xD8, 0x8F,
                                     0xA8, 0xB3, 0xB4, 0xB5, 0x8D, 0x8C, 0x9A, 0x9B, 0xA7, 0xAB, 0xA9};
static_assert(std::size(kReleaseCodes) == 50);
constexpr int32_t kFirstKeyValue = 2001;

constexpr uint32_t kScanAlt = 0x38;
constexpr uint32_t kFlagRelease = 0x8000;   // the transition bit of the ordinary hook's flags
constexpr uint32_t kFlagPrevious = 0x4000;  // the previous-state bit

std::size_t EntryOffset(uint32_t entry) { return S::KeyTable + 8u * entry; }

tqkbdcmd::HookSection<S>& Holder() {
  static tqkbdcmd::HookSection<S> holder;
  return holder;
}

tqkbdcmd::HookTarget<CPOSKeyboard>& Target() {
  static tqkbdcmd::HookTarget<CPOSKeyboard> target;
  return target;
}

pk::LResult Next(int code, pk::WParam wparam, pk::LParam lparam) {
  S* s = Section();
  return pk::call_next_hook_ex(s ? s->Get(S::HookHandle) : 0, code, wparam, lparam);
}

// The firmware answer while a request is pending: 1 when the event belonged to it.
pk::LResult DecodeFirmware(const S& s, CPOSKeyboard* target, uint32_t flags, uint32_t scan, uint32_t vk) {
  const bool release = (flags & kFlagRelease) != 0;
  const uint32_t state = s.Get(S::AltState);
  if (state == 0) {
    if (scan != kScanAlt || release) return 0;
    s.Set(S::AltState, 2);
    s.Set(S::Accumulator, 0);
    return 1;
  }
  if (scan == kScanAlt) {
    // The Alt press in front of the second number is no digit: only a release counts.
    if (!release) return 1;
    const uint32_t left = state - 1;
    s.Set(S::AltState, left);
    if (left == 1) {
      s.Set(S::Firmware1, s.Get(S::Accumulator));
      s.Set(S::Accumulator, 0);
    } else if (left == 0) {
      s.Set(S::Firmware2, s.Get(S::Accumulator));
      s.Set(S::FirmwareComplete, 1);
      if (target) target->FirmwareAnswered();
    }
    return 1;
  }
  s.Set(S::Accumulator, s.Get(S::Accumulator) * 10 + (vk - pk::VK_NUMPAD0));
  return 1;
}

void Trace(CPOSKeyboard* target, const char* text) {
  if (target) target->TraceHook(text);
}

}  // namespace

// ------------------------------------------------------------------------------------------
// The section

void PosKeyboardSection::Initial(std::byte* bytes) {
  std::memset(bytes, 0, kSize);
  const S s(bytes);
  s.Set(PosKeyCount, kPosKeysAtLoad);
  s.Set(Format, static_cast<uint32_t>(kFormatLong));
  for (uint32_t i = 0; i < std::size(kReleaseCodes); ++i) {
    s.Word(EntryOffset(i)).store(kReleaseCodes[i]);
    s.Word(EntryOffset(i) + 4).store(static_cast<uint32_t>(kFirstKeyValue + static_cast<int32_t>(i)));
  }
}

uint8_t PosKeyboardSection::ScanByte(uint32_t entry) const {
  if (entry >= kKeyTableEntries) return 0;
  return static_cast<uint8_t>(Word(EntryOffset(entry)).load() & 0xFF);
}

int32_t PosKeyboardSection::KeyValue(uint32_t entry) const {
  if (entry >= kKeyTableEntries) return 0;
  return static_cast<int32_t>(Word(EntryOffset(entry) + 4).load());
}

void PosKeyboardSection::SetKeyValue(uint32_t entry, int32_t value) const {
  if (entry < kKeyTableEntries) Word(EntryOffset(entry) + 4).store(static_cast<uint32_t>(value));
}

std::optional<uint32_t> PosKeyboardSection::FindKey(uint8_t scan_byte) const {
  const uint32_t count = std::min(Get(PosKeyCount), kKeyTableEntries);
  for (uint32_t i = 0; i < count; ++i)
    if (ScanByte(i) == scan_byte) return i;
  return std::nullopt;
}

uint32_t PosKeyboardSection::KeyData(uint32_t entry) const {
  const auto value = static_cast<uint32_t>(KeyValue(entry));
  if (Get(Format) == static_cast<uint32_t>(kFormatShort)) return value;
  return value << 16 | 0xE000u | ScanByte(entry);
}

bool PosKeyboardSection::Push(uint32_t key_data) const {
  const uint32_t write = Word(WriteIndex).load(std::memory_order_relaxed);
  const uint32_t read = Word(ReadIndex).load(std::memory_order_acquire);
  if (write - read >= kRingSlots) return false;
  Word(Ring + 8u * (write % kRingSlots)).store(key_data, std::memory_order_relaxed);
  Word(WriteIndex).store(write + 1, std::memory_order_release);
  return true;
}

std::optional<uint32_t> PosKeyboardSection::Pop() const {
  const uint32_t read = Word(ReadIndex).load(std::memory_order_relaxed);
  const uint32_t write = Word(WriteIndex).load(std::memory_order_acquire);
  if (write == read) return std::nullopt;
  const uint32_t value = Word(Ring + 8u * (read % kRingSlots)).load(std::memory_order_relaxed);
  Word(ReadIndex).store(read + 1, std::memory_order_release);
  return value;
}

void PosKeyboardSection::Drain() const {
  Word(ReadIndex).store(Word(WriteIndex).load(std::memory_order_acquire), std::memory_order_release);
}

uint32_t PosKeyboardSection::Waiting() const { return Word(WriteIndex).load() - Word(ReadIndex).load(); }

PosKeyboardSection* Section() {
  return Holder().Get(kModuleName, kSectionName, S::kSize, &S::Initial,
                      [](std::byte* data) { return std::make_unique<S>(data); });
}

platform::sync::Event* SectionWritten() { return Section() ? Holder().Written() : nullptr; }

// ------------------------------------------------------------------------------------------
// The hook target

void SetHookTarget(CPOSKeyboard* target) { Target().Set(target); }

void ClearHookTarget(const CPOSKeyboard* target) { Target().Clear(target); }

// ------------------------------------------------------------------------------------------
// The hook procedure

pk::LResult PosKeyboardHookProc(int code, pk::WParam wparam, pk::LParam lparam) {
  S* s = Section();
  if (code != pk::HC_ACTION || !s) return Next(code, wparam, lparam);
  const auto flags = static_cast<uint32_t>(static_cast<int32_t>(lparam) >> 16);
  const uint32_t scan = flags & 0x7F;
  const auto vk = static_cast<uint32_t>(wparam & 0xFF);

  return Target().With([&](CPOSKeyboard* target) -> pk::LResult {
    if (target) {
      char text[96];
      std::snprintf(text, sizeof text, "KBHook: VirtualKey = %08x, KeyFlags = %08x, ScanCode = %08x", vk, flags, scan);
      target->TraceHook(text);
    }
    if (s->Get(S::FirmwarePending) == 1)
      if (const pk::LResult r = DecodeFirmware(*s, target, flags, scan, vk)) return r;

    // A POS key is a release without a press.
    if ((flags & kFlagRelease) == 0 || (flags & kFlagPrevious) != 0) return Next(code, wparam, lparam);
    Trace(target, "KBHook:  checking for POS Key");
    std::optional<uint32_t> entry;
    // The card reader sends its hexadecimal digits as releases alone of "A".."F": never POS keys.
    if (vk < 0x41 || vk > 0x46) entry = s->FindKey(static_cast<uint8_t>(scan | 0x80));
    if (entry) Trace(target, "KBHook:  found POS key");

    if (s->Get(S::FocusIndependent) == 0) {
      if (entry && target && target->IsDeviceEnabled()) {
        target->QueueDataEvent(static_cast<int32_t>(s->KeyData(*entry)), kKbdKeyDown);
        return 1;
      }
      return Next(code, wparam, lparam);
    }
    if (entry && s->Get(S::Enabled) != 0 && s->Push(s->KeyData(*entry))) {
      Holder().Announce();
      return 1;
    }
    return Next(code, wparam, lparam);
  });
}

}  // namespace opos::tqkbdso

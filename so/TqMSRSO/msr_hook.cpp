#include "so/TqMSRSO/msr_hook.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "platform/clock/clock.h"
#include "platform/sync/sync.h"
#include "so/common/wedge_keyboard/hook_state.h"

namespace opos::tqmsrso {

namespace psync = platform::sync;
using S = MsrSection;

namespace {

constexpr uint8_t kStartScans[5] = {0x38, 0x4F, 0x50, 0x49, 0x38};  // Alt, keypad 1 2 9, Alt
constexpr char kKeypadDigits[] = "ROPQKLMGHI";                      // scan codes of keypad 0..9
constexpr uint32_t kScanAlt = 0x38;
constexpr uint32_t kScanEnter = 0x1C;
constexpr uint32_t kScanE090 = 0x10;
constexpr uint32_t kScanE086 = 0x06;
constexpr uint32_t kVkNone = 0xFF;
constexpr uint32_t kVkPreviousTrack = 0xB1;  // the virtual key of E0 10
constexpr uint8_t kCr = 0x0D;

tqkbdcmd::HookSection<MsrSection>& Holder() {
  static tqkbdcmd::HookSection<MsrSection> holder;
  return holder;
}

pk::LResult Next(int code, pk::WParam wparam, pk::LParam lparam) {
  MsrSection* s = Section();
  return pk::call_next_hook_ex(s ? s->Get(S::HookHandle) : 0, code, wparam, lparam);
}

// Every collecting field back to "no record".
void AbortRecord(const MsrSection& s) {
  s.Set(S::Collecting, 0);
  s.Set(S::WorkCount, 0);
  s.Set(S::NibbleCount, 0);
  s.Set(S::Discard, 0);
}

void StartRecord(const MsrSection& s) {
  s.Set(S::Collecting, 1);
  s.Set(S::NibbleCount, 0);
  s.Set(S::WorkCount, 0);
  // The work buffer still holds a complete record: this one is swallowed and dropped.
  if (s.Get(S::PendingLength) != 0) s.Set(S::Discard, 1);
}

// The Enter release that ends a record: the record with its CR goes into the hand-off buffer, or
// stays in the work buffer as the pending record while the hand-off buffer is full.
void EndRecord(const MsrSection& s) {
  uint32_t count = s.Get(S::WorkCount);
  s.SetByte(S::kWork + count, kCr);
  ++count;
  if (s.Get(S::HandOffLength, std::memory_order_acquire) == 0) {
    for (uint32_t i = 0; i < count; ++i) s.SetByte(S::kHandOff + i, s.Byte(S::kWork + i));
    s.Set(S::HandOffLength, count, std::memory_order_release);  // after the bytes
  } else {
    s.Set(S::PendingLength, count, std::memory_order_release);
  }
  s.Set(S::EndTime, platform::clock::tick_count());
  s.Set(S::NibbleCount, 0);
  s.Set(S::WorkCount, 0);
  Holder().Announce();
}

// The digit a record key stands for; -1 for none.
int DigitValue(uint32_t scan, uint32_t vk) {
  if (vk >= pk::VK_NUMPAD0 && vk <= pk::VK_NUMPAD9) return static_cast<int>(vk - pk::VK_NUMPAD0);
  if (vk >= 'A' && vk <= 'F') return static_cast<int>(vk - 'A') + 10;
  uint32_t digit = 0;
  return KeypadScanDigit(scan, digit) == 0 ? static_cast<int>(digit) : -1;
}

// The firmware answer: Alt down, digits, Alt up, twice. Nothing (-1) when the event is not part
// of it.
int DecodeFirmwareAnswer(const MsrSection& s, bool release, uint32_t scan) {
  if (s.Get(S::FirmwarePending) != 1) return -1;
  const uint32_t state = s.Get(S::AltState);
  if (state != 0) {
    if (scan == kScanAlt) {
      if (!release) return 1;
      const uint32_t left = state - 1;
      s.Set(S::AltState, left);
      if (left == 0) {
        s.Set(S::Firmware2, s.Get(S::Accumulator));
        s.Set(S::FirmwareComplete, 1);
        Holder().Announce();
      } else if (left == 1) {
        s.Set(S::Firmware1, s.Get(S::Accumulator));
        s.Set(S::Accumulator, 0);
      }
      return 1;
    }
    uint32_t digit = 0;
    if (KeypadScanDigit(scan, digit) == 0) s.Set(S::Accumulator, s.Get(S::Accumulator) * 10 + digit);
    return 1;
  }
  if (scan == kScanAlt && !release) {
    s.Set(S::AltState, 2);
    s.Set(S::Accumulator, 0);
    return 1;
  }
  return -1;
}

// A key while a record is collected; nothing (-1) when the key is then looked at as a header.
int DecodeRecordKey(const MsrSection& s, bool release, uint32_t scan, uint32_t vk) {
  if (s.Get(S::Collecting) != 1) return -1;
  if (!release) {
    AbortRecord(s);  // a press mid-record: the record is lost, the press may start another
    return -1;
  }
  if (scan == kScanEnter) {
    // The CR of a record of 300 bytes would not fit: it goes as a 301st byte would.
    if (s.Get(S::Discard) == 0 && s.Get(S::WorkCount) >= kRecordSize) {
      AbortRecord(s);
      return 0;
    }
    s.Set(S::Collecting, 0);
    if (s.Get(S::Discard) == 0) EndRecord(s);
    s.Set(S::Discard, 0);
    return 1;
  }
  if (s.Get(S::Discard) != 0) return 1;
  const uint32_t count = s.Get(S::WorkCount);
  if (count >= kRecordSize) {
    AbortRecord(s);
    return 0;
  }
  const int value = DigitValue(scan, vk);
  if (value < 0) {
    AbortRecord(s);
    s.SetByte(S::kAssembledByte, 0);
    for (std::size_t i = 0; i < kRecordSize; ++i) s.SetByte(S::kWork + i, 0);
    return -1;
  }
  const auto assembled = static_cast<uint8_t>((s.Byte(S::kAssembledByte) << 4) | static_cast<uint8_t>(value));
  s.SetByte(S::kAssembledByte, assembled);
  if (s.Get(S::NibbleCount) + 1 == 2) {
    s.Set(S::NibbleCount, 0);
    s.SetByte(S::kWork + count, assembled);
    s.Set(S::WorkCount, count + 1);
  } else {
    s.Set(S::NibbleCount, 1);
  }
  return 1;
}

}  // namespace

void MsrSection::Initial(std::byte* bytes) {
  std::memset(bytes, 0, kSize);
  std::memcpy(bytes + kStartPattern, kStartScans, sizeof kStartScans);
}

MsrSection* Section() {
  return Holder().Get(kModuleName, kSectionName, MsrSection::kSize, &MsrSection::Initial,
                      [](std::byte* data) { return std::make_unique<MsrSection>(data); });
}

platform::sync::Event* SectionWritten() { return Section() ? Holder().Written() : nullptr; }

int KeypadScanDigit(uint32_t scan, uint32_t& digit) {
  for (uint32_t i = 0; i < 10; ++i)
    if (static_cast<uint8_t>(kKeypadDigits[i]) == scan) {
      digit = i;
      return 0;
    }
  return -1;
}

pk::LResult DecodeMsrKey(const MsrSection& s, uint32_t kind, uint32_t flags, uint32_t scan, uint32_t vk) {
  const bool release = (flags & kind) != 0;
  // A header is a release alone: in the ordinary layout its previous-state bit is clear.
  const bool up = kind == kKindLowLevel ? release : (flags & 0x8000) != 0 && (flags & 0x4000) == 0;
  if (const int r = DecodeFirmwareAnswer(s, release, scan); r >= 0) return r;
  if (const int r = DecodeRecordKey(s, release, scan, vk); r >= 0) return r;

  if (up && scan == kScanE090 && (vk == kVkNone || vk == kVkPreviousTrack) &&
      (s.Get(S::Firmware1) >= 5 || s.Get(S::IgnoreKbdType) != 0)) {
    StartRecord(s);
    s.Set(S::HeaderTime, platform::clock::tick_count());
    return 1;
  }
  if (up && scan == kScanE086 && vk == kVkNone) {
    StartRecord(s);
    s.Set(S::HeaderTime, platform::clock::tick_count());
    return 1;
  }
  // The Alt header: every event that gets here moves through the window of the last five.
  bool match = true;
  for (std::size_t i = 0; i < 5; ++i) {
    const uint8_t b = i < 4 ? s.Byte(S::kLastScans + i + 1) : static_cast<uint8_t>(scan);
    s.SetByte(S::kLastScans + i, b);
    match = match && b == s.Byte(S::kStartPattern + i);
  }
  if (match) StartRecord(s);
  return 0;  // passed on either way
}

HookEvent OrdinaryHookEvent(pk::WParam wparam, pk::LParam lparam) {
  const auto flags = static_cast<uint32_t>(static_cast<int32_t>(lparam) >> 16);
  return {flags, flags & 0x7F, static_cast<uint32_t>(wparam & 0xFF)};
}

HookEvent LowLevelHookEvent(const pk::KbdLlHookStruct& r) { return {r.flags, r.scanCode & 0x7F, r.vkCode & 0xFF}; }

}  // namespace opos::tqmsrso

namespace ms = opos::tqmsrso;

extern "C" platform::keyboard::LResult KeyboardProc(int code, platform::keyboard::WParam wparam,
                                                    platform::keyboard::LParam lparam) {
  ms::MsrSection* s = ms::Section();
  if (code != ms::pk::HC_ACTION || !s) return ms::Next(code, wparam, lparam);
  const ms::HookEvent e = ms::OrdinaryHookEvent(wparam, lparam);
  if (const ms::pk::LResult r = ms::DecodeMsrKey(*s, ms::kKindOrdinary, e.flags, e.scan, e.vk)) return r;
  return ms::Next(code, wparam, lparam);
}

extern "C" platform::keyboard::LResult LowLevelKeyboardProc(int code, platform::keyboard::WParam wparam,
                                                            platform::keyboard::LParam lparam) {
  ms::MsrSection* s = ms::Section();
  if (code != ms::pk::HC_ACTION || lparam == 0 || !s) return ms::Next(code, wparam, lparam);
  const ms::HookEvent e = ms::LowLevelHookEvent(*reinterpret_cast<const ms::pk::KbdLlHookStruct*>(lparam));
  if (const ms::pk::LResult r = ms::DecodeMsrKey(*s, ms::kKindLowLevel, e.flags, e.scan, e.vk)) return r;
  return ms::Next(code, wparam, lparam);
}

// The MSR keyboard hook: how a swiped card gets out of the key stream.
//
// The card reader of the PS/2 POS keyboard types each card: a header (the release alone of E0 10
// or of E0 06, or Alt down, keypad 1 2 9, Alt up), the card record as pairs of released
// hexadecimal digit keys (keypad digits, the letter keys A to F), then the release of Enter. One
// hook in the whole system takes these events out of the key stream and assembles the record in
// the data section ".TQMSRDT", which every process loading this library shares; the input thread
// of a claimed CMSR (msr.h) moves it out from there. The same hook collects the keyboard's answer
// to the firmware request (two decimal numbers typed as Alt + keypad digits) while one is awaited.
//
// The hand-over without a lock: the hook writes a complete record into the hand-off buffer and
// publishes its length after the bytes; while the hand-off buffer is full it leaves the record
// in the work buffer and publishes its length as pending, and swallows every later swipe until
// the pending record has moved up. The taker marks the hand-off length busy while it empties the
// buffer, so that the hook never writes what is being read and two takers never take one record.
//
// Every field is reached by single atomic loads and stores: the hook and the input threads run
// in different threads and processes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/keyboard/keyboard.h"
#include "platform/sync/sync.h"

namespace opos::tqmsrso {

namespace pk = platform::keyboard;

inline constexpr const char* kModuleName = "TqMSRSO";
inline constexpr const char* kSectionName = ".TQMSRDT";
// Held by the object whose hook the section names, for as long as the hook runs: a process that
// dies gives it up together with its hook.
inline constexpr const char* kHookOwnerClaimName = "Shared MSR Hook Owner";

// The kind argument of DecodeMsrKey, which is also the release bit of its flags.
inline constexpr uint32_t kKindOrdinary = 0x8000;
inline constexpr uint32_t kKindLowLevel = 0x80;

// The longest card record, its final CR included.
inline constexpr uint32_t kRecordSize = 300;

// The shared data section, 684 bytes, little-endian.
class MsrSection {
 public:
  // The 32-bit fields, by offset.
  enum Word : std::size_t {
    HookHandle = 0,          // the one installed hook; 0 = none
    Collecting = 4,          // a card record is being collected
    WorkCount = 8,           // bytes in the work buffer, 0..300
    NibbleCount = 12,        // digits of the byte under way, 0 or 1
    AltState = 16,           // numbers of the firmware answer still to come
    Accumulator = 20,        // the decimal number being collected
    IgnoreKbdType = 40,      // Ignore_KBDType of the device key
    HandOffLength = 344,     // the record waiting for an input thread; 0 = empty
    Firmware2 = 348,         // the section's copy of FwMinor
    Firmware1 = 352,         // of FwMajor
    FirmwarePending = 356,   // a firmware answer is awaited
    FirmwareComplete = 360,  // both numbers have arrived
    LowLevel = 364,          // 1: the hook is a low-level hook
    HeaderTime = 368,        // tick count of the last E0 header (trace only)
    EndTime = 372,           // of the last record's end (trace only)
    PendingLength = 676,     // a complete record still in the work buffer; 0 = none
    Discard = 680,           // a record is being swallowed without being kept
  };
  // The byte areas, by offset.
  static constexpr std::size_t kStartPattern = 24;  // 38 4F 50 49 38
  static constexpr std::size_t kLastScans = 32;     // the last five scan codes, oldest first
  static constexpr std::size_t kAssembledByte = 37;
  static constexpr std::size_t kHandOff = 44;
  static constexpr std::size_t kWork = 376;
  static constexpr std::size_t kSize = 684;
  // A hand-off length that says an input thread is emptying the buffer.
  static constexpr uint32_t kTaking = 0xFFFFFFFFu;

  explicit MsrSection(std::byte* base) : base_(reinterpret_cast<uint8_t*>(base)) {}

  uint32_t Get(Word w, std::memory_order order = std::memory_order_seq_cst) const {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base_ + w)).load(order);
  }
  void Set(Word w, uint32_t v, std::memory_order order = std::memory_order_seq_cst) const {
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base_ + w)).store(v, order);
  }
  bool Exchange(Word w, uint32_t expected, uint32_t desired) const {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base_ + w))
        .compare_exchange_strong(expected, desired);
  }
  uint32_t* Address(Word w) const { return reinterpret_cast<uint32_t*>(base_ + w); }
  uint8_t Byte(std::size_t offset) const {
    return std::atomic_ref<uint8_t>(base_[offset]).load(std::memory_order_relaxed);
  }
  void SetByte(std::size_t offset, uint8_t v) const {
    std::atomic_ref<uint8_t>(base_[offset]).store(v, std::memory_order_relaxed);
  }

  // The initial bytes: zero but the start pattern.
  static void Initial(std::byte* bytes);

 private:
  uint8_t* base_;
};

// This process's view of the section, opened on first use and kept while the library is
// loaded; nullptr when it cannot be had.
MsrSection* Section();
// The event the hook pulses after it ends a record or completes a firmware answer; nullptr
// without the section.
platform::sync::Event* SectionWritten();

// 0 with `digit` for a keypad scan code (52 0, 4F 1, 50 2, 51 3, 4B 4, 4C 5, 4D 6, 47 7, 48 8,
// 49 9), -1 for any other.
int KeypadScanDigit(uint32_t scan, uint32_t& digit);

// 1: swallow the event; 0: pass it on.
pk::LResult DecodeMsrKey(const MsrSection& s, uint32_t kind, uint32_t flags, uint32_t scan, uint32_t vk);

// The ordinary hook's and the low-level hook's view of one event.
struct HookEvent {
  uint32_t flags, scan, vk;
};
HookEvent OrdinaryHookEvent(pk::WParam wparam, pk::LParam lparam);
HookEvent LowLevelHookEvent(const pk::KbdLlHookStruct& record);

}  // namespace opos::tqmsrso

// The hook procedures, exported by name.
extern "C" {
__attribute__((visibility("default"))) platform::keyboard::LResult KeyboardProc(int code,
                                                                                platform::keyboard::WParam wparam,
                                                                                platform::keyboard::LParam lparam);
__attribute__((visibility("default"))) platform::keyboard::LResult LowLevelKeyboardProc(
    int code, platform::keyboard::WParam wparam, platform::keyboard::LParam lparam);
}

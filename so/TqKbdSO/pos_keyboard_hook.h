// The POSKeyboard's keyboard hook and the data section "POSKBDAT" that every process loading this
// library shares: how a POS key becomes key data.
//
// The route of a POS key: the keyboard sends it as the release alone of its key (no press went
// before). The claimant's ordinary keyboard hook (installed by ClaimDevice on the claiming thread)
// finds the key's scan code in the shared key table and turns the entry into key data: in format
// 1001 (key value << 16) | 0xE000 | the entry's scan-code byte, in format 1002 the key value
// alone. Then:
//   - direct mode: while the claimant is enabled, it queues the data event on the claimant at
//     once and swallows the key;
//   - focus-independent mode: while the section says the claimant is enabled and the ring is not
//     full, it writes the key data into the ring, announces it (SectionWritten) and swallows the
//     key; the claimant's input thread, woken by the announcement, takes it from there.
// Everything else goes on to the applications: a release of "A".."F" (the card reader's digits
// come that way), a key not in the table, a key while disabled, a key when the ring is full.
//
// On the original platform the ordinary hook ran in whichever process had the focus, so direct
// mode reached the claimant only while it had the focus and the ring carried keys from the other
// processes. Here a hook runs on the thread that installed it, while that thread pumps: the
// claiming thread. Direct mode therefore always reaches the claimant, which is this system's form
// of the focus; the ring still has one writer (the hook) and one reader (the input thread).
//
// The ring: 32 slots and two indexes, each atomic and advanced by its own side only, the hook the
// write index and the reader the read index; the indexes run on (wrapping at 2^32), the slot is
// the index modulo 32, and the number waiting is their difference. The section's count field is
// not used. Emptying the ring is the reader's step: read index = write index.
//
// The same hook collects the keyboard's firmware answer while a firmware request is pending (Alt
// down, keypad digits, Alt up, twice) and signals the claimant's FirmwareAnswerEvent when both
// numbers are in.
//
// Every field of the section is a 32-bit word reached by a single atomic load or store.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/keyboard/keyboard.h"
#include "platform/sync/sync.h"

namespace opos::tqkbdso {

namespace pk = platform::keyboard;

inline constexpr const char* kModuleName = "TqKbdSO";
inline constexpr const char* kSectionName = "POSKBDAT";

inline constexpr int32_t kFormatLong = 1001;   // key value << 16 | 0xE000 | scan-code byte
inline constexpr int32_t kFormatShort = 1002;  // the key value alone
inline constexpr uint32_t kKeyTableEntries = 64;
inline constexpr uint32_t kRingSlots = 32;
inline constexpr uint32_t kPosKeysAtLoad = 38;
inline constexpr uint32_t kModelCPosKeys = 38;  // "QNPKC"
inline constexpr uint32_t kModelDPosKeys = 50;  // "QNPKD"

// The shared data section, 840 bytes, little-endian.
class PosKeyboardSection {
 public:
  // Byte offsets of the fields.
  enum Offset : std::size_t {
    HookHandle = 0,          // the installed hook; 0 = none
    Enabled = 4,             // the claimant's DeviceEnabled
    FocusIndependent = 12,   // the claimant's Focus_Independent; 0 after release
    PosKeyCount = 16,        // entries of the key table in use
    KeyTable = 24,           // 64 entries of 8 bytes: the release scan code, 0, 0, 0, the key value
    ReadIndex = 536,         // the ring's indexes (see above)
    WriteIndex = 540,        //
    Count = 544,             // not used
    Ring = 552,              // 32 slots of 8 bytes: the key data, 4 bytes not used
    Format = 808,            // 1001 or 1002
    Firmware2 = 816,         // the section's copy of FwMinor
    Firmware1 = 820,         // of FwMajor
    FirmwarePending = 824,   // a firmware answer is awaited
    FirmwareComplete = 828,  // both numbers have arrived
    AltState = 832,          // numbers of the firmware answer still to come: 2, 1, 0
    Accumulator = 836,       // the number being collected
  };
  static constexpr std::size_t kSize = 840;

  explicit PosKeyboardSection(std::byte* bytes) : bytes_(bytes) {}
  uint32_t Get(Offset o) const { return Word(o).load(); }
  void Set(Offset o, uint32_t v) const { Word(o).store(v); }
  uint32_t* Address(Offset o) const { return reinterpret_cast<uint32_t*>(bytes_ + o); }

  // The key table: entry i's release scan code (bit 7 set; 0 for an empty entry) and key value.
  uint8_t ScanByte(uint32_t entry) const;
  int32_t KeyValue(uint32_t entry) const;
  void SetKeyValue(uint32_t entry, int32_t value) const;
  // The first entry below the POS key count whose scan code is `scan_byte`.
  std::optional<uint32_t> FindKey(uint8_t scan_byte) const;
  // The entry's key data in the section's format.
  uint32_t KeyData(uint32_t entry) const;

  // The ring. The hook's side: false when 32 values wait already.
  bool Push(uint32_t key_data) const;
  // The reader's side: the oldest waiting value, and emptying the ring.
  std::optional<uint32_t> Pop() const;
  void Drain() const;
  uint32_t Waiting() const;

  // The section as it is when the library is first loaded.
  static void Initial(std::byte* bytes);

 private:
  std::atomic_ref<uint32_t> Word(std::size_t offset) const {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(bytes_ + offset));
  }
  std::byte* bytes_;
};

// This process's view of the section, opened on first use and kept while the library is
// loaded; nullptr when it cannot be had.
PosKeyboardSection* Section();
// The event the hook pulses after each key it writes into the ring; nullptr without the section.
platform::sync::Event* SectionWritten();

// The CPOSKeyboard of this process that claimed the device: the hook's target. Set by
// ClaimDevice, cleared by ReleaseDevice; every call into the target happens under its lock, so
// once ClearHookTarget has returned the hook no longer reaches the object.
class CPOSKeyboard;
void SetHookTarget(CPOSKeyboard* target);
void ClearHookTarget(const CPOSKeyboard* target);

// The hook procedure (an ordinary keyboard hook; not exported).
pk::LResult PosKeyboardHookProc(int code, pk::WParam wparam, pk::LParam lparam);

}  // namespace opos::tqkbdso

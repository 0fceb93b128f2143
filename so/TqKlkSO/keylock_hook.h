// The keylock hook: how a turn of the key reaches the Keylock objects of every process.
//
// The keyboard reports the key's position as the release alone of the E0 key 2..5 (virtual key
// 0xFF). One hook in the whole system, the hook owner's, catches that event, writes the position
// into the data section ".TQKLKDT" that every process loading this library shares, and swallows
// the event so that no application sees it. The same hook collects the keyboard's answer to the
// firmware request (two decimal numbers typed as Alt + keypad digits) into the section. Each open
// CKeylock's reader thread then watches the section (keylock.h).
//
// The owner: whoever holds the claim "Shared Keylock Hook Owner". A claim is given up by the
// death of its process, so the readers of the other objects wait on it and take the hook over at
// once, whether the owner closed or crashed (a hook handle left in the section by a crashed owner
// says nothing). A hook procedure runs on the thread that installed the hook while that thread
// pumps: the application's thread for an owner made by OpenService, the reader thread for one
// that took over, whose waits pump for that reason.
//
// The section's fields are written by the hook without a lock and read by other threads and
// processes: every access is a single atomic 32-bit load or store.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/keyboard/keyboard.h"
#include "platform/sync/sync.h"

namespace opos::tqklkso {

namespace pk = platform::keyboard;

inline constexpr const char* kModuleName = "TqKlkSO";
inline constexpr const char* kSectionName = ".TQKLKDT";
inline constexpr const char* kPositionMutexName = "Shared Keylock Position";
inline constexpr const char* kHookMutexName = "Shared Keylock Hook Handle";
inline constexpr const char* kHookOwnerClaimName = "Shared Keylock Hook Owner";
inline constexpr const char* kTraceMutexName = "Shared Keylock Trace ID";
inline constexpr const char* kGetPositionMutexName = "Orvanta Keylock GetPosition Process";
inline constexpr const char* kStatusUpdateEventName = "Orvanta Keylock Status Update Event";

// The kind argument of DecodeKeylockKey, which is also the key-up bit of its flags.
inline constexpr uint32_t kKindOrdinary = 0x8000;
inline constexpr uint32_t kKindLowLevel = 0x80;

// The shared data section, 14 little-endian 32-bit fields.
class KeylockSection {
 public:
  enum Field : int {
    LastWParam,        // of the last keylock event (trace only)
    LastLParam,        //
    HookHandle,        // the hook installed last; 0 = none
    KeyPosition,       // 1..4; 2 at load
    Reserved,          //
    Firmware1,         // the section's copy of FwMajor
    Firmware2,         // of FwMinor
    AltState,          // numbers of the firmware answer still to collect: 2, 1, 0
    Accumulator,       // the number being collected
    FirmwarePending,   // a firmware answer is awaited
    FirmwareComplete,  // both numbers have arrived
    PositionPending,   // a position answer is awaited
    PositionSeen,      // a position event arrived during a request
    LowLevel,          // 1: the hook is a low-level hook; 0: an ordinary one
    kFieldCount,
  };
  static constexpr std::size_t kSize = kFieldCount * sizeof(uint32_t);
  static constexpr uint32_t kInitialPosition = 2;

  explicit KeylockSection(uint32_t* words) : words_(words) {}
  uint32_t Get(Field f) const { return std::atomic_ref<uint32_t>(words_[f]).load(); }
  void Set(Field f, uint32_t v) const { std::atomic_ref<uint32_t>(words_[f]).store(v); }
  uint32_t* Address(Field f) const { return &words_[f]; }

 private:
  uint32_t* words_;
};

// This process's view of the section, opened on first use and kept while the library is
// loaded; nullptr when it cannot be had.
KeylockSection* Section();
// The event the hook pulses after it writes a position or completes a firmware answer; nullptr
// without the section.
platform::sync::Event* SectionWritten();

// Whom the hook procedures trace to in this process (none until an object opens). Set and
// cleared under kTraceMutexName by OpenService and CloseService.
class CKeylock;
void SetTraceTarget(CKeylock* target);
void ClearTraceTarget(const CKeylock* target);

// 1: swallow the event; 0: pass it on.
pk::LResult DecodeKeylockKey(uint32_t kind, pk::WParam wparam, pk::LParam lparam, uint32_t flags, uint32_t scan,
                             uint32_t vk);

// The low-level hook where the system has it, else the ordinary one; both on the calling thread.
// The caller holds kHookMutexName and the owner claim. The section's hook handle and low-level
// flag follow; 0 when neither could be installed.
pk::Hhook InstallKeylockHook(CKeylock* tracer);

}  // namespace opos::tqklkso

// The hook procedures, exported by name.
extern "C" {
__attribute__((visibility("default"))) platform::keyboard::LResult KeyboardProc(int code,
                                                                                platform::keyboard::WParam wparam,
                                                                                platform::keyboard::LParam lparam);
__attribute__((visibility("default"))) platform::keyboard::LResult LowLevelKeyboardProc(
    int code, platform::keyboard::WParam wparam, platform::keyboard::LParam lparam);
}

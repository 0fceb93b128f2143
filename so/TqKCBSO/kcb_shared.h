// KcbSharedData: the control board's data section, one copy for every process that loads the
// library. Fields are read without a lock by some instances while others write them under their
// named mutex, so every access is atomic (std::atomic_ref); a torn or lost update is impossible.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/sync/sync.h"

namespace opos::tqkcbso {

inline constexpr std::size_t kSharedSize = 406;
inline constexpr std::size_t kSlotSize = 16;  // bytes of the output slot

// Offsets of the 32-bit fields.
enum class Shared32 : std::size_t {
  Drawer1Open = 0,
  Drawer2Open = 4,
  PortOwned = 8,
  PsuConfigured = 12,
  NoPsu = 16,
  PsuSettingBit0 = 20,
  PowerChangeCount = 24,
  PsuInputThreads = 28,
  PowerAcksOutstanding = 32,
  DrawerChangeCount = 36,
  DrawerInputThreads = 40,
  DrawerAcksOutstanding = 44,
  CommandResult = 48,
  HardResetInProgress = 52,
  ReplyAwaited = 56,
  ModemStatus = 60,
  PowerStatusWord = 64,
  PowerSaveMode = 68,
  WarningPf = 72,
  WarningBl = 76,
  WarningFa = 80,
  SlotLength = 84,
  PowerRasWatcher = 104,
  Drawer1RasWatcher = 108,
  Drawer2RasWatcher = 112,
  AcFailTick = 116,
  QueueWrite = 376,
  QueueRead = 380,
  QueueFull = 384,
  StatusValid = 392,
  PsuTakenStatus = 396,
  SlotWithoutCts = 400,
};
inline constexpr std::size_t kSlotBytes = 88;
inline constexpr std::size_t kRasQueue = 120;
inline constexpr std::size_t kVersionSecond = 388;
inline constexpr std::size_t kBoardKind = 389;
// Two bytes of the reserved pair after the board kind: how many times drawer 1 (390) and drawer 2
// (391) were reported opened, counting on from 255 to 0. An instance that looks at the drawer
// flags only after the drawer has closed again still sees that it opened.
inline constexpr std::size_t kDrawerOpens = 390;
inline constexpr std::size_t kFirmwareVersion = 404;

// The section's contents at load: all 0 except the board kind, 1 (standard board).
std::array<std::byte, kSharedSize> shared_initial();

class KcbSharedData {
 public:
  // Opens (or first creates) the section of the module TQKCBSO.
  static platform::sync::Opened<KcbSharedData> open();

  uint32_t get(Shared32 f) const { return ref32(f).load(); }
  void set(Shared32 f, uint32_t v) { ref32(f).store(v); }
  uint32_t add(Shared32 f, int32_t delta) {
    return ref32(f).fetch_add(static_cast<uint32_t>(delta)) + static_cast<uint32_t>(delta);
  }
  uint8_t byte(std::size_t offset) const { return std::atomic_ref<uint8_t>(bytes()[offset]).load(); }
  void set_byte(std::size_t offset, uint8_t v) { std::atomic_ref<uint8_t>(bytes()[offset]).store(v); }
  uint16_t firmware_version() const { return std::atomic_ref<uint16_t>(*u16(kFirmwareVersion)).load(); }
  void set_firmware_version(uint16_t v) { std::atomic_ref<uint16_t>(*u16(kFirmwareVersion)).store(v); }

  // The output slot: touched only under "Orvanta CashDrawer Output Request" by the requester and
  // between the request and complete events by the owner. A stored length above the slot's 16
  // bytes (another process's fault) never reads past the slot.
  void store_slot(std::string_view command);
  std::string load_slot() const;

  explicit KcbSharedData(std::unique_ptr<platform::sync::SharedMemory> memory) : memory_(std::move(memory)) {}

 private:
  uint8_t* bytes() const { return reinterpret_cast<uint8_t*>(memory_->data()); }
  uint16_t* u16(std::size_t offset) const { return reinterpret_cast<uint16_t*>(bytes() + offset); }
  std::atomic_ref<uint32_t> ref32(Shared32 f) const {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(bytes() + static_cast<std::size_t>(f)));
  }
  std::unique_ptr<platform::sync::SharedMemory> memory_;
};

// Holds a named mutex for a scope. A mutex whose holder died counts as obtained: the waiter
// owns it, and the data it guards is only ever written whole.
class NamedLock {
 public:
  explicit NamedLock(platform::sync::Mutex& m) : NamedLock(&m) {}
  // A missing object (nullptr) is not held.
  explicit NamedLock(platform::sync::Mutex* m) : m_(m), held_(m && m->wait(platform::sync::kInfinite).acquired()) {}
  ~NamedLock() {
    if (held_) m_->release();
  }
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

 private:
  platform::sync::Mutex* m_;
  bool held_;
};

// Opens named objects (an empty name: an unnamed one) one after another, keeping the first error.
struct ObjectOpener {
  uint32_t error = 0;
  void mutex(std::unique_ptr<platform::sync::Mutex>& to, std::string_view name);
  // Manual reset, initially clear.
  void event(std::unique_ptr<platform::sync::Event>& to, std::string_view name);
  void claim(std::unique_ptr<platform::sync::Claim>& to, std::string_view name);

 private:
  void failed(uint32_t e);
};

// A 32-bit value as the four little-endian bytes of an event-log entry's data or a command.
inline std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// The watcher role of a RAS counter thread: one live instance in the system counts the drawer
// openings of a drawer, one the power events. The role rests on a claim, so it comes free the
// moment its holder closes or its process dies, and exactly one waiting instance gets it, without
// a wake-up that a late waiter could miss. The shared flag tells the others that it is taken.
class RasWatcher {
 public:
  // `claim_name` names the role; `flag` is its shared flag, written under `guard`.
  uint32_t Open(std::string_view claim_name, KcbSharedData& shared, Shared32 flag, platform::sync::Mutex& guard);
  void Close();
  // Takes the role when it is free, without waiting.
  bool TryTake();
  // Waits for the role or for one of `also`; true when the role was taken.
  bool Wait(std::span<platform::sync::Waitable* const> also);
  void GiveUp();
  bool Held() const { return held_; }
  // The watcher thread's loop: while the role is another instance's, waits for it; while it is
  // held, runs `on_change` each time `change` is set (after resetting it). Returns when `stop` is
  // set and `stopping` holds.
  void Run(platform::sync::Event& stop, platform::sync::Event& change, const std::function<bool()>& stopping,
           const std::function<void()>& on_change);

 private:
  void taken();
  std::unique_ptr<platform::sync::Claim> claim_;
  KcbSharedData* shared_ = nullptr;
  Shared32 flag_{};
  platform::sync::Mutex* guard_ = nullptr;
  std::atomic<bool> held_{false};
};

}  // namespace opos::tqkcbso

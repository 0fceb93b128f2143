// What the drawer unit's sharing is made of, below the device object: the unit's frames, the
// device key's settings, and CashDrawerSharedData, the 40-byte data section ".TQCDRWD" that every
// process loading the module shares.
//
// One device object in the whole system owns the unit's port. The others put their command into
// the section (Command, CommandLength) and wait for the owner's writer, and they take the drawer
// states the owner's reader puts there (DrawerStatus1, DrawerStatus2, ChangeCount) when the owner
// announces a change. Fields are written by one process and read by others without a lock, so
// every access is atomic (std::atomic_ref): no update is torn or lost.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/reg_uty.h"
#include "platform/sync/sync.h"

namespace opos::tqcdrwso {

inline constexpr char kEsc = '\x1B';
inline constexpr char kCr = '\x0D';

// The two frames the host sends: the status request ESC 02 01, and ESC 01 n that opens drawer
// n + 1 (drawer_no 1 or 2).
std::string StatusRequestCommand();
std::string OpenDrawerCommand(int drawer_no);

// A frame from the unit: exactly ESC, type 1 (reply) or 2 (change), the status, CR. The status
// byte, or nothing for anything else (the read is dropped).
std::optional<uint8_t> ParseStatusFrame(std::string_view frame);
// Drawer `drawer_no` (1 or 2) open in a status byte: bit 0 drawer 1, bit 1 drawer 2.
inline uint32_t DrawerBit(uint8_t status, int drawer_no) { return (status >> (drawer_no == 2 ? 1 : 0)) & 1u; }

// The device key's values, with the rules that turn a missing or out-of-range value into its
// default.
struct CdrwSettings {
  std::string Port = "\\\\.\\COM10";
  std::string Port_Initialize_String = "19200,N,8,1";
  bool Trace_Enable = true;
  bool Trace_Tick = false;
  uint32_t Command_Timeout = 6000;     // the reply to OpenService's status request
  uint32_t OpenDrawer_Timeout = 3000;  // the drawer reported open
  int DrawerNo = 1;
  uint32_t DetectDelay_Time = 300;  // between the first read of a frame and the look for a newer one
  uint32_t SendReady_Timeout = 3000;
  uint32_t SendDone_Timeout = 6000;
};
CdrwSettings ReadCdrwSettings(const platform::registry::CRegUty& key);

inline constexpr std::size_t kSharedSize = 40;
inline constexpr std::size_t kMaxCommand = 4;

// Offsets of the section's 32-bit words, little-endian.
enum class SharedWord : std::size_t {
  DrawerStatus1 = 0,  // 1 while drawer 1 is open; written by the owner under the shared-status mutex
  DrawerStatus2 = 4,
  ChangeCount = 8,     // raised by the owner for every status frame it announces
  ListenerCount = 12,  // live input threads of all processes: a copy of their presence group's count
  PendingAcks = 16,    // listeners that have still to pick up the latest change
  StatusRequestPending = 20,
  ModemStatus = 24,  // the owner's last modem status, read by nobody
  Command = 28,      // up to 4 command bytes for the owner's writer
  CommandLength = 32,
  WriteError = 36,  // the system error of the last failed write try, 0 after a good write
};

class CashDrawerSharedData {
 public:
  // Opens (or first creates, all zero) the section of the module TQCDRWSO.
  static platform::sync::Opened<CashDrawerSharedData> open();
  explicit CashDrawerSharedData(std::unique_ptr<platform::sync::SharedMemory> memory) : memory_(std::move(memory)) {}

  uint32_t get(SharedWord w) const { return ref(w).load(); }
  int32_t get_signed(SharedWord w) const { return static_cast<int32_t>(get(w)); }
  void set(SharedWord w, uint32_t v) { ref(w).store(v); }
  // Adds `delta` and gives the new value.
  int32_t add(SharedWord w, int32_t delta) {
    return static_cast<int32_t>(ref(w).fetch_add(static_cast<uint32_t>(delta)) + static_cast<uint32_t>(delta));
  }

  // The sender's side: the length, then the bytes (at most 4), each word stored whole.
  void store_command(std::string_view bytes);
  // The writer's side: the bytes of Command that CommandLength names, or nothing when the length
  // lies outside 1 to 4 (a section that another process wrote wrongly never reads past Command).
  std::optional<std::string> load_command() const;

 private:
  std::atomic_ref<uint32_t> ref(SharedWord w) const {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(memory_->data() + static_cast<std::size_t>(w)));
  }
  std::unique_ptr<platform::sync::SharedMemory> memory_;
};

}  // namespace opos::tqcdrwso

// What the power board's link is made of below CPowerComm: the board's wire format (its three
// commands and the replies they get), the decoder that cuts replies out of the received bytes,
// and PowerSharedData, the module's data section ".TQPOWDT" that every process loading TqPowSO
// shares.
//
// The section holds the board's status word as the port owner keeps it, the command waiting for
// the owner's writer, the board's five records and the shared settings of the device objects.
// Fields are written by one process and read by others; every access is atomic (std::atomic_ref),
// the byte fields byte by byte, so that no word is torn whatever the locks its users take.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync/sync.h"

namespace opos::tqpowso {

inline constexpr char kEsc = '\x1B';
inline constexpr char kCr = '\x0D';

// Reply types, which are also the command bytes that ask for them.
inline constexpr uint8_t kStatusReply = 0x05;
inline constexpr uint8_t kRecordReply = 0x06;
inline constexpr uint8_t kWriteReply = 0x07;

// Bits of the status word.
inline constexpr uint32_t kDumpSwitch = 0x0004;
inline constexpr uint32_t kAcFail = 0x0008;
inline constexpr uint32_t kBatteryLow = 0x0010;
inline constexpr uint32_t kChargeLow = 0x0040;
inline constexpr uint32_t kShutdown = 0x0100;  // a warning time ran out
inline constexpr uint32_t kSoftDump = 0x0200;  // a power-supply object's SoftDump runs
inline constexpr uint32_t kFullBackup = 0x0800;
// The board's bits that are only mirrored.
inline constexpr uint32_t kMirroredBits = 0x0800 | 0x1000 | 0x2000 | 0x4000 | 0x8000;

// The records: 1 to 4 carry 35 field bytes, 5 carries 30; each travels with its CR.
inline constexpr int kRecords = 5;
inline constexpr std::size_t kRecordBody = 36;       // records 1 to 4, with the CR
inline constexpr std::size_t kLastRecordBody = 31;   // record 5, with the CR
inline constexpr std::size_t kAllRecordsBody = 175;  // sub-code 6: the five bodies in a row
inline constexpr uint8_t kAllRecords = 6;

inline constexpr std::size_t kMaxCommand = 16;

// The commands: the status request 1B 05 01, a record query 1B 06 n, an item write 1B 07 a d..
std::string StatusRequestCommand();
std::string BoardCommand(uint8_t command, uint8_t argument);

// The body length (with its CR) that a reply header announces, 0 for a header that is none.
std::size_t ReplyBodyLength(uint8_t type, uint8_t sub_code);

struct BoardReply {
  uint8_t Type = 0;
  uint8_t SubCode = 0;
  std::string Body;  // with its CR
};
// The status word of a status body, most significant byte first.
uint32_t StatusWord(std::string_view body);

// Cuts replies out of the bytes as they arrive, however the reads split them. Bytes in front of
// an ESC are strays and go; a header that is none, or a body whose last byte is not CR, loses its
// ESC and the search for the next ESC starts behind it, so one bad byte costs no later reply.
// A reply still short of its CR is kept for the next bytes; the reader drops it when they do not
// come in time.
class ReplyAssembler {
 public:
  // Appends `bytes` and adds every reply they complete to `out`.
  void Feed(std::string_view bytes, std::vector<BoardReply>& out);
  // Bytes of an unfinished reply are held.
  bool Partial() const { return !held_.empty(); }
  // The unfinished reply's time ran out: its bytes go.
  void DropPartial() { held_.clear(); }
  // Bytes dropped so far (strays, bad headers, replies without their CR).
  std::size_t Dropped() const { return dropped_; }

 private:
  std::string held_;
  std::size_t dropped_ = 0;
};

// The layout of the section (offsets of its fields, the words 32-bit little-endian). The records
// follow each other without gaps; PowerState lies on the next word boundary after record 5.
struct PowerLayout {
  static constexpr std::size_t WriteResult = 0;
  static constexpr std::size_t CommandLength = 4;
  static constexpr std::size_t Command = 8;  // 16 bytes
  static constexpr std::size_t StatusFlags = 24;
  static constexpr std::size_t ChangeCount = 28;
  static constexpr std::size_t PendingAcks = 32;
  static constexpr std::size_t InputThreads = 36;  // mirrors the live input threads' presence group
  static constexpr std::size_t OpenResponsePending = 40;
  static constexpr std::size_t BoardRecord1 = 44;  // 4 x 36 bytes, then 31
  static constexpr std::size_t BoardRecord5 = BoardRecord1 + 4 * kRecordBody;
  static constexpr std::size_t PowerState = 220;
  static constexpr std::size_t PowerFailDelayMs = 224;
  static constexpr std::size_t PowerFailWarningSec = 228;
  static constexpr std::size_t BatteryLowWarningSec = 232;
  static constexpr std::size_t FanAlarmWarningSec = 236;
  static constexpr std::size_t LastFlags = 240;
  static constexpr std::size_t Size = 244;
};
static_assert(PowerLayout::BoardRecord5 + kLastRecordBody <= PowerLayout::PowerState);

class PowerSharedData {
 public:
  // Opens (or first creates) the section of the module TqPowSO: zero but for PowerState 2000 and
  // the delay and the three warning times -1.
  static platform::sync::Opened<PowerSharedData> open();
  explicit PowerSharedData(std::unique_ptr<platform::sync::SharedMemory> memory) : memory_(std::move(memory)) {}

  int32_t get(std::size_t offset) const { return static_cast<int32_t>(word(offset).load()); }
  void set(std::size_t offset, int32_t v) { word(offset).store(static_cast<uint32_t>(v)); }
  // Adds `delta` and gives the new value.
  int32_t add(std::size_t offset, int32_t delta) {
    return static_cast<int32_t>(word(offset).fetch_add(static_cast<uint32_t>(delta)) + static_cast<uint32_t>(delta));
  }
  // Sets the word and gives what it held.
  int32_t exchange(std::size_t offset, int32_t v) {
    return static_cast<int32_t>(word(offset).exchange(static_cast<uint32_t>(v)));
  }

  // The sender's side: the bytes, then their count (at most 16).
  void store_command(std::string_view bytes);
  // The writer's side: the bytes that CommandLength names, or nothing when the length lies
  // outside 1 to 16 (any process may write the section, and a bad length must not read past
  // Command).
  bool load_command(std::string& out) const;

  // Record n (1 to 5): its body with the CR, as stored.
  std::string record(int n) const;
  // Stores a body (36 bytes for 1 to 4, 31 for 5) into record n.
  void set_record(int n, std::string_view body);

 private:
  std::atomic_ref<uint32_t> word(std::size_t offset) const {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(memory_->data() + offset));
  }
  std::atomic_ref<uint8_t> byte(std::size_t offset) const {
    return std::atomic_ref<uint8_t>(*reinterpret_cast<uint8_t*>(memory_->data() + offset));
  }
  std::unique_ptr<platform::sync::SharedMemory> memory_;
};

// The place and size of record n (1 to 5) in the section.
std::size_t RecordOffset(int n);
std::size_t RecordSize(int n);

}  // namespace opos::tqpowso

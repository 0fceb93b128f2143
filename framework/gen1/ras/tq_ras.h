// CTqRAS: the event log and the reliability counters of one device object.
//
// Every process that opens the same logical device (device class and device name) shares one
// 432-byte block of named shared memory, "TqOPOS_RASData_<class>_<device>", guarded by the named
// mutex "TqOPOS_RASMutex_<class>_<device>": one event-log level, one statistics mode, one set of
// up to 32 named counters. The first opener of any process fills the block from the device key;
// later openers take it as it is. In the File modes the last closer writes the counters to the
// statistics file, and the next first opener reads them back.
//
// Block layout (little-endian 32-bit words):
//   0 open count          4 event-log level (0 Disable, 1 Enable, n + 1 for Verbose n)
//   8 statistics mode (0 Disable, 1 Memory, 2 File, 3 file named through DirectIO)
//  12 VerboseLimit (>= 1) 16 number of counters (0 to 32)   20 device word (the device's own)
//  24 8 bytes reserved, zero
//  32 statistics file path, zero-terminated, at most 271 bytes (272 bytes)
// 304 32 counters, unsigned, in the order of the counter names
//
// Statistics file names (StatFileName, the string of 112): a name that begins with '\', '/' or a
// drive letter and colon is taken as it is; an empty name, or one of only colons and
// backslashes, means "RAS" + device name + ".LOG"; any other name lies in the folder of the
// deliverable's module (the current folder when the module is not loaded). A path longer than
// the block's 271 bytes is refused (109) rather than cut short to name another file. The names of
// commands 114 and 115 (source or target 2) are used as given.
//
// Every access to the block is made under the mutex. A mutex whose holder died counts as taken;
// the block is then checked and whatever the dead holder can have left out of range is put right
// before it is used, so a crash elsewhere never breaks the device here.
//
// Results are OPOS codes: 0, 101 closed, 106 illegal, 109 no such key or file, 111 failure.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/variant.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/reg_uty.h"
#include "platform/sync/sync.h"

namespace opos::gen1 {

// The offsets of the shared block.
struct RasSharedBlock {
  static constexpr std::size_t kOpenCount = 0;
  static constexpr std::size_t kLevel = 4;
  static constexpr std::size_t kMode = 8;
  static constexpr std::size_t kVerboseLimit = 12;
  static constexpr std::size_t kCounterCount = 16;
  static constexpr std::size_t kDeviceWord = 20;
  static constexpr std::size_t kReserved = 24;
  static constexpr std::size_t kPath = 32;
  static constexpr std::size_t kPathSize = 272;
  static constexpr std::size_t kCounters = 304;
  static constexpr std::size_t kMaxCounters = 32;
  static constexpr std::size_t kSize = 432;
};

class CTqRAS {
 public:
  // Direct-I/O commands.
  static constexpr int32_t kSetEventLogLevel = 110;
  static constexpr int32_t kGetEventLogLevel = 111;
  static constexpr int32_t kSetStatisticsMode = 112;
  static constexpr int32_t kGetStatisticsMode = 113;
  static constexpr int32_t kLoadCounters = 114;
  static constexpr int32_t kSaveCounters = 115;
  // Bit 31 of the data of 110 and 112: also store the setting in the device key.
  static constexpr uint32_t kStoreInRegistry = 0x80000000u;

  // Statistics modes.
  static constexpr int32_t kStatDisable = 0;
  static constexpr int32_t kStatMemory = 1;
  static constexpr int32_t kStatFile = 2;
  static constexpr int32_t kStatNamedFile = 3;

  static constexpr std::size_t kCounterNameLength = 28;  // blank-padded
  static constexpr std::size_t kCounterRowLength = 40;   // "%-28s%10lu\r\n"
  static constexpr std::size_t kMaxPath = RasSharedBlock::kPathSize - 1;

  CTqRAS() = default;
  // Closes an open object.
  virtual ~CTqRAS();
  CTqRAS(const CTqRAS&) = delete;
  CTqRAS& operator=(const CTqRAS&) = delete;

  // Opens the device's block: 0; 106 when already open or when one of the first `counterCount`
  // names is missing or not exactly 28 characters; 109 when the device key
  // SOFTWARE\OLEforRetail\ServiceOPOS\<class>\<device> does not exist; 111 when the mutex cannot
  // be had. The object stays closed on failure.
  //
  // `sourceName` is the deliverable's event-log source (its message table is the deliverable's
  // to register); only the local machine's log exists, so a non-empty `serverName` leaves the
  // object without a source. `moduleName` (the deliverable's module) finds the folder that
  // relative statistics file names lie in. The names are copied.
  int32_t Open(std::string_view deviceClass, std::string_view deviceName, std::string_view description,
               std::string_view port, std::string_view sourceName, std::string_view serverName, int32_t counterCount,
               std::span<const std::string_view> counterNames, std::string_view moduleName);
  // 0, 101 when not open, or the result of writing the statistics file as the last closer.
  int32_t Close();

  // One event-log entry with the insertion strings %1 (the port without a leading \\.\), %2
  // (device name and description) and the caller's. 0 when written, and also when the block's
  // level is below `level` (nothing written); 101 not open; 111 without a source or when the
  // entry cannot be written. Category 0.
  int32_t Report(int32_t level, uint16_t eventType, uint32_t eventId, std::string_view data,
                 const std::vector<std::string>& strings);
  // As Report, with the caller's insertion strings alone.
  int32_t ReportRaw(int32_t level, uint16_t eventType, uint32_t eventId, std::string_view data,
                    const std::vector<std::string>& strings);

  // Counters, arithmetic modulo 2^32: 0, 101 not open, 106 index outside the counters, 111 when
  // the mutex cannot be had. GetCounter gives the value, 0 on any of those failures.
  int32_t IncCounter(int32_t index);
  int32_t AddCounter(int32_t index, int32_t amount);
  int32_t SetCounter(int32_t index, int32_t value);
  int32_t ClearCounter(int32_t index);
  int32_t DecCounter(int32_t index);
  int32_t GetCounter(int32_t index);

  // The device class's own word of the block; 0 when not open.
  int32_t GetDeviceWord();
  void SetDeviceWord(int32_t value);

  // Commands 110 to 115; `data` in and out, `string` in or out as each command needs, converted
  // with `conversionMode` (BinaryConversion). 101 not open; 106 for a null `data`, a missing
  // string where one is needed, or another command.
  int32_t DirectIO(int32_t command, int32_t* data, platform::com::BStr* string, int32_t conversionMode);
  // What the device class copies into ResultCodeExtended after DirectIO.
  int32_t ExtendedResult() const { return extended_result_; }

  bool IsOpen() const { return open_.load(std::memory_order_acquire); }
  // True when the block is the shared one, false when this object had to use a block of its own.
  bool IsShared() const { return shared_; }

 private:
  class BlockLock;

  int32_t ReportEntry(int32_t level, uint16_t eventType, uint32_t eventId, std::string_view data,
                      const std::vector<std::string>& strings, bool withDevice);
  template <class F>
  int32_t ChangeCounter(int32_t index, F change);

  // Under the mutex.
  void InitializeBlock(const platform::registry::CRegUty& key, int32_t counterCount);
  void RepairBlock();
  int32_t SetEventLogLevel(int32_t data);
  int32_t SetStatisticsMode(int32_t data, const platform::com::BStr* string, int32_t conversion);
  int32_t GetStatisticsMode(int32_t* data, platform::com::BStr* string, int32_t conversion);
  int32_t LoadCounters(int32_t data, const platform::com::BStr* string, int32_t conversion);
  int32_t SaveCounters(int32_t data, platform::com::BStr* string, int32_t conversion);
  int32_t SaveToStatisticsFile() const;
  int32_t ParseCounters(std::string_view text);
  std::string CounterText() const;
  int32_t Counters() const;  // the counters this object can name
  std::optional<std::string> MakeStatFilePath(std::string_view name) const;
  std::string ModuleFolder() const;
  std::string DeviceKeyPath() const;

  uint32_t Word(std::size_t offset) const;
  void SetWord(std::size_t offset, uint32_t value);
  int32_t Int(std::size_t offset) const { return static_cast<int32_t>(Word(offset)); }
  void SetInt(std::size_t offset, int32_t value) { SetWord(offset, static_cast<uint32_t>(value)); }
  std::string Path() const;
  void SetPath(std::string_view path);
  uint32_t Counter(int32_t index) const {
    return Word(RasSharedBlock::kCounters + 4 * static_cast<std::size_t>(index));
  }
  void SetCounterValue(int32_t index, uint32_t value) {
    SetWord(RasSharedBlock::kCounters + 4 * static_cast<std::size_t>(index), value);
  }

  std::atomic<bool> open_{false};
  int32_t extended_result_ = 0;
  bool shared_ = false;
  std::string device_class_, device_name_, description_, port_, server_, source_name_, module_name_;
  std::string insertion1_, insertion2_;
  std::vector<std::string> counter_names_;
  std::unique_ptr<platform::sync::Mutex> mutex_;
  std::unique_ptr<platform::sync::SharedMemory> mapping_;
  platform::eventlog::EventSource source_;
  std::byte* block_ = nullptr;
  std::array<std::byte, RasSharedBlock::kSize> private_block_{};
};

}  // namespace opos::gen1

// CDevStat: the UnifiedPOS statistics of one device object, shared by every process that opens
// the same device and kept in the registry between sessions.
//
// The device object describes its statistics in three tables of StatDefinition records: group 0
// the equipment facts in UnifiedPOS order (index 5 ManufactureDate and 9 InstallationDate are
// dates, 8 the Interface, 0 to 3 are always reported), group 1 the UnifiedPOS statistics, group
// 2 the manufacturer-specific ones. Their values live in a block of named shared memory,
// "TqOPOS_STATUser_<class>_<device>", guarded by the named mutex
// "TqOPOS_STATMutex_<class>_<device>":
//
//   0                  open count (signed 32-bit)
//   4                  one 89-byte StatEntry per definition: group 0, 1, then 2, in table order
//   after the entries  8 bytes per counter (signed 64-bit)
//   after the counters 129 bytes per string (zero-terminated, at most 128 bytes)
//   after the strings  65 bytes per unit of groups 1 and 2 (zero-terminated, at most 64 bytes)
//
// all little-endian; the k-th counter, string and unit of the tables get the k-th place of their
// area. The first opener (the one that creates the block) fills it from the device key's Stat
// subkey, one text value per statistic named like it, or from the definitions' defaults; later
// openers share the block as it is, once its size and every entry have been checked against
// their own tables. The last process to close writes every supported statistic back to Stat.
//
// Who is last is decided by membership (platform::sync::Presence) rather than by the block's open
// count, which a killed process never lowers: the values are saved when the last live member
// closes, also after another opener died. A mutex left by a dead holder counts as taken, and the
// block is put right before it is used (every text terminated in its place, the count not
// negative), since the holder may have died half-way through a change.
//
// Results are OPOS codes: 0, 101 not open, 106 illegal, 109 missing, 111 failure, 114 with
// ExtendedResult 280 when a reset or update list dropped names.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/variant.h"
#include "platform/sync/sync.h"

namespace opos::gen2 {

// Groups (also called kinds) of statistics.
inline constexpr int32_t kStatEquipment = 0;
inline constexpr int32_t kStatUnifiedPos = 1;
inline constexpr int32_t kStatManufacturer = 2;

// Types.
inline constexpr int32_t kStatCounter = 0;
inline constexpr int32_t kStatString = 1;

// Support.
inline constexpr int32_t kStatNotSupported = 0;  // never written to the registry
inline constexpr int32_t kStatByService = 1;     // kept by the Service Object
inline constexpr int32_t kStatByDevice = 2;      // kept by the device

// Flags.
inline constexpr int32_t kStatResettable = 1;
inline constexpr int32_t kStatUpdatable = 2;

// The equipment entries CDevStat treats by position.
inline constexpr int32_t kStatManufactureDate = 5;
inline constexpr int32_t kStatInterface = 8;
inline constexpr int32_t kStatInstallationDate = 9;
inline constexpr int32_t kStatAlwaysReported = 4;  // indexes 0 to 3

// One statistic of a device object's tables, written as a constant table entry:
//   {"HoursPoweredCount", kStatCounter, kStatByService, kStatResettable | kStatUpdatable, "0", ""}
struct StatDefinition {
  char Name[68];  // up to 67 characters; 64 are kept in the shared block
  int32_t Type;
  int32_t Support;
  int32_t Flags;
  char Default[129];  // a counter's default is its decimal value
  char Unit[65];      // empty: no unit
};

// One statistic as the shared block holds it (89 bytes, packed).
#pragma pack(push, 1)
struct StatEntry {
  char Name[65];
  int32_t Type;
  int32_t Support;
  int32_t Flags;
  int32_t StringOffset;   // a string's place in the string area, else 0
  int32_t CounterOffset;  // a counter's place in the counter area, else 0
  int32_t UnitOffset;     // the unit's place in the unit area, -1 without one; 0 for equipment
};
#pragma pack(pop)
static_assert(sizeof(StatEntry) == 89);
static_assert(std::endian::native == std::endian::little, "the shared block is little-endian");

// One statistic named in a RetrieveStatistics, UpdateStatistics or ResetStatistics list.
struct StatItem {
  int32_t Group = 0;
  int32_t Index = 0;
  std::string Text;    // a string's new value (update), at most 128 bytes
  int64_t Number = 0;  // a counter's new value (update)
};

class CDevStat {
 public:
  static constexpr std::size_t kNameLength = 64;
  static constexpr std::size_t kStringLength = 128;
  static constexpr std::size_t kUnitLength = 64;
  static constexpr std::size_t kCountSize = 4;
  static constexpr std::size_t kCounterSize = 8;
  static constexpr std::size_t kStringSize = kStringLength + 1;
  static constexpr std::size_t kUnitSize = kUnitLength + 1;

  // ParseStatisticsList kinds.
  static constexpr int32_t kRetrieve = 0;
  static constexpr int32_t kUpdate = 1;
  static constexpr int32_t kReset = 2;

  // The size of the shared block for these tables.
  static std::size_t BlockSize(std::span<const StatDefinition> equipment, std::span<const StatDefinition> statistics,
                               std::span<const StatDefinition> manufacturer);

  CDevStat() = default;
  // Closes an open object.
  virtual ~CDevStat();
  CDevStat(const CDevStat&) = delete;
  CDevStat& operator=(const CDevStat&) = delete;

  // 0; 106 when already open or a definition's type is neither counter nor string; 111 when the
  // mutex or the block cannot be had, or the block that exists was laid out for other tables
  // (nothing of it is touched then); 109 when this call creates the block and the device key
  // has no Stat subkey (the block is given up again). The tables are copied.
  int32_t Open(std::string_view deviceClass, std::string_view deviceName, std::span<const StatDefinition> equipment,
               std::span<const StatDefinition> statistics, std::span<const StatDefinition> manufacturer);
  // 0, 101 when not open, 111 when the mutex cannot be had or a value could not be written back.
  int32_t Close();

  // By group and table index. 106 for a group other than 0 to 2, an index outside its table, or
  // an entry of the other type; 101 not open; 111 mutex.
  int32_t SetCounter(int32_t group, int32_t index, int64_t value);
  // Adds 1; 9223372036854775807 becomes 0.
  int32_t IncrementCounter(int32_t group, int32_t index);
  // The counter into *value (106 for a null pointer; *value is untouched on any failure).
  int32_t GetCounter(int32_t group, int32_t index, int64_t* value);
  // The dates (equipment 5 and 9) take "yyyy-mm-dd" of a real date, or "" for today; the
  // Interface (equipment 8) one of RS232, RS485, Parallel, USB, 1394, Network, Other. Texts are
  // kept up to 128 bytes, never ending in half a double-byte character; 106 for anything else.
  int32_t SetString(int32_t group, int32_t index, std::string_view text);
  // The string into *text (106 for a null pointer).
  int32_t GetString(int32_t group, int32_t index, std::string* text);

  // Turns a method's list into items, valid until the next parse or Close: kRetrieve and kReset
  // take "name,name,..." (an empty name: every statistic; "U_": the UnifiedPOS ones; "M_": the
  // manufacturer-specific ones), kUpdate takes "name=value,...". The last mention of a name
  // counts. 106 for a bad kind, a null list, a misplaced "=", an empty update list, or when no
  // name is left; names not defined, a counter value that is no decimal number (or a negative
  // one beyond 64 bits), and for reset or update those not resettable or updatable, are dropped:
  // 114 with ExtendedResult 280 (reset, update) or 0 (retrieve). The wide form converts the list
  // through the ANSI code page; the byte form takes it as it is.
  int32_t ParseStatisticsList(int32_t kind, const platform::com::BStr* list, std::span<const StatItem>& items);
  int32_t ParseStatisticsList(int32_t kind, const std::string* list, std::span<const StatItem>& items);

  // The RetrieveStatistics document for the items (their group 1 and 2 statistics, and always
  // the equipment), replacing *text. 106 without items or text, or for an item that names no
  // statistic.
  int32_t RetrieveStatistics(std::span<const StatItem> items, platform::com::BStr* text);

  // The statistic named `name` (with case), searching groups 0, 1, 2: 0, else 106.
  int32_t FindEntry(std::string_view name, int32_t* group, int32_t* index) const;

  int32_t ExtendedResult() const { return extended_result_; }
  bool IsOpen() const { return open_; }

 private:
  class BlockLock;

  const StatEntry* GetEntry(int32_t group, int32_t index) const;
  // Runs `work` on the entry under the mutex: 106 for no such entry or one of another type, 111
  // when the mutex cannot be had.
  template <class F>
  int32_t WithEntry(int32_t group, int32_t index, int32_t type, F work);
  int32_t Parse(int32_t kind, std::string_view list, std::span<const StatItem>& items);
  std::string StatKeyPath() const;
  int32_t Save() const;
  void Repair();
  bool Matches() const;

  // The shared block, at the places the layout gives.
  int32_t OpenCount() const;
  void SetOpenCount(int32_t count);
  int64_t Counter(const StatEntry& entry) const;
  void SetCounterValue(const StatEntry& entry, int64_t value);
  std::string String(const StatEntry& entry) const;
  void SetStringValue(const StatEntry& entry, std::string_view text);
  std::string Unit(const StatEntry& entry) const;
  std::string ValueText(const StatEntry& entry) const;

  // Written by every operation, and a device's threads count while its methods run.
  std::atomic<int32_t> extended_result_{0};
  bool open_ = false;
  // The entries of the three groups as these tables lay them out, with the defaults.
  std::vector<StatEntry> entries_;
  std::vector<std::string> defaults_;
  std::vector<std::string> units_;
  std::size_t group_count_[3] = {};
  std::size_t counter_area_ = 0, string_area_ = 0, unit_area_ = 0, size_ = 0;
  std::string device_class_, device_name_;
  // The block's name, which also names the group of its live users (presence_).
  std::string block_name_;
  std::unique_ptr<platform::sync::Mutex> mutex_;
  std::unique_ptr<platform::sync::SharedMemory> mapping_;
  std::unique_ptr<platform::sync::Presence> presence_;
  std::byte* block_ = nullptr;
  std::vector<StatItem> items_;
};

}  // namespace opos::gen2

// The system registry: the HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT trees of keys and typed
// values, shared by every process of the user.
//
// One database file holds both trees; its location is OPOS_REGISTRY when set, else
// $XDG_DATA_HOME/opos/registry.db, else ~/.local/share/opos/registry.db. The file and any folder
// made for it are created for the owner only. Every write is one transaction, so a reader in
// another process sees a change whole or not at all, and two writers never lose each other's work.
//
// Key and value names compare without regard to ASCII case and keep the case they were created
// with; enumeration gives subkeys and values in the order they were created (overwriting a value
// keeps its place). Names and data are bytes: text is in the ANSI code page, and REG_SZ data is
// stored as callers hand it over (normally with its terminating zero counted in the size).
//
// Errors are the system's own numbers: 0 success, 2 no such key or value, 5 access denied (a
// write through a key opened for reading, deleting a key that still has subkeys), 6 no key,
// 234 a buffer too small (the result says how large it must be), 259 the end of an enumeration,
// 1018 the key was deleted since it was opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace platform::registry {

// Value types.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;

// Access rights of an open key. Deleting a subkey needs no right of the parent key.
inline constexpr uint32_t kKeyQueryValue = 0x0001;
inline constexpr uint32_t kKeySetValue = 0x0002;
inline constexpr uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr uint32_t kKeyRead = 0x20019;
inline constexpr uint32_t kKeyWrite = 0x20006;
inline constexpr uint32_t kKeyReadWrite = kKeyRead | kKeyWrite;  // 0x2001F
inline constexpr uint32_t kKeyAllAccess = 0xF003F;

// Error numbers callers test.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorBadPathname = 161;
inline constexpr uint32_t kErrorMoreData = 234;
inline constexpr uint32_t kErrorNoMoreItems = 259;
inline constexpr uint32_t kErrorBadDb = 1009;             // the database file is damaged
inline constexpr uint32_t kErrorRegistryIoFailed = 1016;  // the database could not be read or written
inline constexpr uint32_t kErrorKeyDeleted = 1018;

// A buffer without a size limit.
inline constexpr uint32_t kAnySize = 0xFFFFFFFFu;

// Longest key name (one path element) and value name, in bytes.
inline constexpr std::size_t kMaxKeyName = 255;
inline constexpr std::size_t kMaxValueName = 16383;

class Database;
class Key;

// One value as a query or an enumeration gives it.
struct Value {
  uint32_t error = kErrorSuccess;
  std::string name;  // enumeration only
  uint32_t type = kRegNone;
  uint32_t size = 0;  // the data's size in bytes; with kErrorMoreData the size it needs
  std::string data;   // the data, when it was asked for and fitted
  explicit operator bool() const { return error == kErrorSuccess; }
};

// A subkey name from an enumeration.
struct SubkeyName {
  uint32_t error = kErrorSuccess;
  std::string name;
  explicit operator bool() const { return error == kErrorSuccess; }
};

struct KeyInfo {
  uint32_t error = kErrorSuccess;
  std::string class_name;
  uint32_t subkeys = 0;
  uint32_t values = 0;
  explicit operator bool() const { return error == kErrorSuccess; }
};

struct Opened;

// An open key, closed when the object goes. A default-made Key is no key (operations give 6).
// The two predefined keys always stand for the registry named by the environment at the time of
// each call, so a test that points OPOS_REGISTRY elsewhere is seen at once.
class Key {
 public:
  Key() = default;
  ~Key() = default;
  Key(Key&& other) noexcept { *this = std::move(other); }
  Key& operator=(Key&& other) noexcept {
    if (this != &other) {
      db_ = std::move(other.db_);
      id_ = std::exchange(other.id_, 0);
      access_ = std::exchange(other.access_, 0);
      predefined_ = std::exchange(other.predefined_, false);
    }
    return *this;
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  explicit operator bool() const { return id_ != 0; }
  uint32_t access() const { return access_; }
  bool predefined() const { return predefined_; }

  // Opens `subkey` (a path below this key, elements separated by '\'; empty: this key again).
  [[nodiscard]] Opened open(std::string_view subkey, uint32_t access) const;
  // Opens `subkey`, first creating it and every missing key on its path; a key this call
  // creates gets `class_name` as its class string.
  [[nodiscard]] Opened create(std::string_view subkey, uint32_t access, std::string_view class_name = {}) const;

  // The value's type and size only ("" is the key's unnamed default value).
  Value query_info(std::string_view name) const;
  // The value's type, size and data; kErrorMoreData when the data is larger than `capacity`.
  Value query_value(std::string_view name, uint32_t capacity = kAnySize) const;
  // Stores `data` as it is under `type`, replacing any value of that name.
  [[nodiscard]] uint32_t set_value(std::string_view name, uint32_t type, std::string_view data) const;
  // Text with its terminating zero, counted in the stored size.
  [[nodiscard]] uint32_t set_string(std::string_view name, std::string_view text, uint32_t type = kRegSz) const;
  [[nodiscard]] uint32_t set_dword(std::string_view name, uint32_t value) const;
  [[nodiscard]] uint32_t delete_value(std::string_view name) const;

  // The subkey or value at `index` in creation order; kErrorNoMoreItems past the last.
  // Name capacities count a terminating zero as the system's buffers do, so a name of n bytes
  // needs n + 1; a name that does not fit gives kErrorMoreData and no name. A value whose data
  // does not fit gives kErrorMoreData with its name, type and size.
  SubkeyName enum_key(uint32_t index, uint32_t name_capacity = kAnySize) const;
  Value enum_value(uint32_t index, uint32_t name_capacity = kAnySize, uint32_t data_capacity = kAnySize) const;
  KeyInfo query_key() const;

  // Deletes `subkey` (empty: this key), which must have no subkeys of its own.
  [[nodiscard]] uint32_t delete_key(std::string_view subkey) const;
  // Deletes `subkey` with everything below it, all at once; empty: everything below this key
  // (its subkeys and values) but not the key itself.
  [[nodiscard]] uint32_t delete_tree(std::string_view subkey) const;
  // Makes every change so far durable on disk.
  [[nodiscard]] uint32_t flush() const;
  // Closes the key (the predefined keys stay usable); 6 when there is none.
  uint32_t close();

 private:
  friend Key local_machine();
  friend Key classes_root();
  friend struct KeyAccess;
  std::shared_ptr<Database> db_;  // null for the predefined keys, which look it up per call
  int64_t id_ = 0;
  uint32_t access_ = 0;
  bool predefined_ = false;
};

struct Opened {
  uint32_t error = kErrorSuccess;
  Key key;
  bool created = false;  // create(): the key did not exist before
  explicit operator bool() const { return error == kErrorSuccess; }
};

// HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT.
Key local_machine();
Key classes_root();

// The database file the registry uses now.
std::string registry_path();

}  // namespace platform::registry

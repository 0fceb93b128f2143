#include "framework/gen1/ras/tq_ras.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "framework/gen1/ras/conv_uty.h"
#include "framework/gen1/ras/stat_file.h"
#include "opos/opos.h"
#include "platform/module/module.h"

namespace opos::gen1 {

namespace reg = platform::registry;
namespace psync = platform::sync;
namespace el = platform::eventlog;
using platform::com::BStr;
using B = RasSharedBlock;

namespace {

constexpr uint32_t kLevelMask = 0x7FFFFFFFu;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// "Disable" 0, "Enable" 1, "Verbose" and a number n (1 <= n <= limit) n + 1; anything else 0.
int32_t EventLogLevelOf(const std::optional<std::string>& value, int32_t limit) {
  if (!value) return 0;
  const std::string_view text = Trim(*value);
  if (EqualNoCase(text, "Disable")) return 0;
  if (EqualNoCase(text, "Enable")) return 1;
  if (!StartsWithNoCase(text, "Verbose")) return 0;
  const std::string_view number = text.substr(7);
  if (number.empty() || number.size() > 10 || !std::all_of(number.begin(), number.end(), IsDigit)) return 0;
  uint64_t n = 0;
  for (char c : number) n = n * 10 + static_cast<uint64_t>(c - '0');
  if (n < 1 || n > static_cast<uint64_t>(limit)) return 0;
  return static_cast<int32_t>(n + 1);
}

int32_t StatisticsModeOf(const std::optional<std::string>& value) {
  if (!value) return CTqRAS::kStatDisable;
  const std::string_view text = Trim(*value);
  if (EqualNoCase(text, "Memory")) return CTqRAS::kStatMemory;
  if (EqualNoCase(text, "File")) return CTqRAS::kStatFile;
  return CTqRAS::kStatDisable;
}

// -1: no usable name (empty, or only colons and backslashes); 1: absolute (a leading backslash
// or slash, or a drive letter and colon); 0: relative.
int IsAbsolutePath(std::string_view name) {
  if (std::all_of(name.begin(), name.end(), [](char c) { return c == ':' || c == '\\'; })) return -1;
  if (name[0] == '\\' || name[0] == '/') return 1;
  const bool letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
  return name.size() >= 2 && letter && name[1] == ':' ? 1 : 0;
}

// A 10-byte value field: blanks, then at least one digit, then nothing else; the value must fit
// a counter.
std::optional<uint32_t> CounterValueOf(std::string_view field) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  if (i == field.size()) return std::nullopt;
  uint64_t value = 0;
  for (; i < field.size(); ++i) {
    if (!IsDigit(field[i])) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(field[i] - '0');
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(value);
}

const char* StatisticsText(uint32_t mode) { return mode == 0 ? "Disable" : mode == 1 ? "Memory" : "File"; }

}  // namespace

// Holds the block's mutex for one operation. A mutex abandoned by a dead holder is ours all the
// same; the block is put right first, since the holder may have died half-way through a change.
class CTqRAS::BlockLock {
 public:
  explicit BlockLock(CTqRAS& ras) : ras_(ras) {
    const psync::WaitResult r = ras.mutex_->wait(psync::kInfinite);
    held_ = r.acquired();
    if (r.status == psync::WaitStatus::Abandoned) ras.RepairBlock();
  }
  ~BlockLock() {
    if (held_) ras_.mutex_->release();
  }
  BlockLock(const BlockLock&) = delete;
  BlockLock& operator=(const BlockLock&) = delete;
  bool held() const { return held_; }

 private:
  CTqRAS& ras_;
  bool held_ = false;
};

CTqRAS::~CTqRAS() {
  if (IsOpen()) Close();
}

uint32_t CTqRAS::Word(std::size_t offset) const {
  const auto* p = reinterpret_cast<const unsigned char*>(block_ + offset);
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void CTqRAS::SetWord(std::size_t offset, uint32_t value) {
  auto* p = reinterpret_cast<unsigned char*>(block_ + offset);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::string CTqRAS::Path() const {
  const char* p = reinterpret_cast<const char*>(block_ + B::kPath);
  const void* end = std::memchr(p, 0, B::kPathSize);
  // A path without its terminator is damaged; it names no file.
  return end ? std::string(p, static_cast<const char*>(end)) : std::string();
}

void CTqRAS::SetPath(std::string_view path) {
  std::memset(block_ + B::kPath, 0, B::kPathSize);
  std::memcpy(block_ + B::kPath, path.data(), std::min(path.size(), kMaxPath));
}

int32_t CTqRAS::Counters() const {
  const int32_t stored = std::clamp(Int(B::kCounterCount), 0, static_cast<int32_t>(B::kMaxCounters));
  return std::min(stored, static_cast<int32_t>(counter_names_.size()));
}

void CTqRAS::RepairBlock() {
  SetInt(B::kOpenCount, std::max(Int(B::kOpenCount), 0));
  SetInt(B::kCounterCount, std::clamp(Int(B::kCounterCount), 0, static_cast<int32_t>(B::kMaxCounters)));
  const int32_t limit = std::max(Int(B::kVerboseLimit), 1);
  SetInt(B::kVerboseLimit, limit);
  const int32_t level = Int(B::kLevel);
  if (level < 0 || static_cast<int64_t>(level) > static_cast<int64_t>(limit) + 1) SetInt(B::kLevel, 0);
  const int32_t mode = Int(B::kMode);
  if (mode < kStatDisable || mode > kStatNamedFile) SetInt(B::kMode, kStatDisable);
  if (!std::memchr(block_ + B::kPath, 0, B::kPathSize)) std::memset(block_ + B::kPath, 0, B::kPathSize);
  std::memset(block_ + B::kReserved, 0, B::kPath - B::kReserved);
}

std::string CTqRAS::DeviceKeyPath() const {
  return "SOFTWARE\\OLEforRetail\\ServiceOPOS\\" + device_class_ + "\\" + device_name_;
}

std::string CTqRAS::ModuleFolder() const {
  if (module_name_.empty()) return {};
  const platform::module::LoadResult found = platform::module::find_loaded(module_name_);
  if (!found) return {};
  return platform::module::folder_of(found.library.path());
}

std::optional<std::string> CTqRAS::MakeStatFilePath(std::string_view name) const {
  std::string file(name);
  if (IsAbsolutePath(file) < 0) file = "RAS" + device_name_ + ".LOG";
  std::string path = IsAbsolutePath(file) == 1 ? file : ModuleFolder() + file;
  // Cutting a longer path to fit the block would name another file.
  if (path.size() > kMaxPath) return std::nullopt;
  return path;
}

int32_t CTqRAS::Open(std::string_view deviceClass, std::string_view deviceName, std::string_view description,
                     std::string_view port, std::string_view sourceName, std::string_view serverName,
                     int32_t counterCount, std::span<const std::string_view> counterNames,
                     std::string_view moduleName) {
  extended_result_ = 0;
  if (IsOpen()) return kIllegal;
  const std::size_t count = counterCount > 0 ? static_cast<std::size_t>(counterCount) : 0;
  if (count > counterNames.size()) return kIllegal;
  for (std::size_t i = 0; i < count; ++i)
    if (counterNames[i].size() != kCounterNameLength || counterNames[i].find('\0') != std::string_view::npos)
      return kIllegal;

  device_class_ = deviceClass;
  device_name_ = deviceName;
  description_ = description;
  port_ = port;
  server_ = serverName;
  source_name_ = sourceName;
  module_name_ = moduleName;
  insertion1_ = StartsWithNoCase(port, "\\\\.\\") ? std::string(port.substr(4)) : std::string(port);
  insertion2_ = device_name_ + description_;
  counter_names_.assign(counterNames.begin(), counterNames.begin() + static_cast<std::ptrdiff_t>(count));

  auto forget = [this](int32_t result) {
    source_.deregister();
    mutex_.reset();
    mapping_.reset();
    block_ = nullptr;
    counter_names_.clear();
    return result;
  };

  reg::CRegUty key;
  if (key.Open(reg::local_machine(), DeviceKeyPath(), reg::kKeyRead) != 0) return forget(kNoExist);

  const std::string suffix = device_class_ + "_" + device_name_;
  auto mutex = psync::Mutex::create("TqOPOS_RASMutex_" + suffix);
  if (!mutex) return forget(kFailure);
  mutex_ = std::move(mutex.object);
  const psync::WaitResult taken = mutex_->wait(psync::kInfinite);
  if (!taken.acquired()) return forget(kFailure);

  bool first = true;
  auto mapping = psync::SharedMemory::create("TqOPOS_RASData_" + suffix, B::kSize);
  if (mapping) {
    first = !mapping.already_existed;
    mapping_ = std::move(mapping.object);
    block_ = mapping_->data();
    shared_ = true;
  } else {
    // Without the shared block the device still works, on a block of this object's own.
    private_block_.fill(std::byte{0});
    block_ = private_block_.data();
    shared_ = false;
  }
  if (taken.status == psync::WaitStatus::Abandoned) RepairBlock();
  // A block that nobody has open was left by an opener that died before it finished: fill it
  // afresh rather than trust it.
  if (Int(B::kOpenCount) <= 0) first = true;

  if (server_.empty()) source_.register_source(source_name_);
  if (first) InitializeBlock(key, counterCount);
  SetInt(B::kOpenCount, Int(B::kOpenCount) + 1);
  mutex_->release();
  open_.store(true, std::memory_order_release);
  return kSuccess;
}

void CTqRAS::InitializeBlock(const reg::CRegUty& key, int32_t counterCount) {
  std::memset(block_, 0, B::kSize);
  const int32_t limit = std::max(key.ReadLong("VerboseLimit"), 1);
  SetInt(B::kVerboseLimit, limit);
  SetInt(B::kLevel, EventLogLevelOf(key.ReadString("EventLog"), limit));
  const int32_t count = std::clamp(counterCount, 0, static_cast<int32_t>(B::kMaxCounters));
  SetInt(B::kCounterCount, count);
  if (count == 0) return;
  const int32_t mode = StatisticsModeOf(key.ReadString("Statistics"));
  SetInt(B::kMode, mode);
  if (mode != kStatFile) return;
  const std::optional<std::string> path = MakeStatFilePath(key.ReadString("StatFileName").value_or(""));
  if (!path) return;
  SetPath(*path);
  // Counters the last closer saved; a missing or malformed file leaves them at 0.
  std::string text;
  if (stat_file::Read(*path, text) == 0) ParseCounters(text);
}

int32_t CTqRAS::Close() {
  extended_result_ = 0;
  if (!IsOpen()) return kClosed;
  int32_t result = kSuccess;
  {
    BlockLock lock(*this);
    if (lock.held()) {
      const int32_t remaining = std::max(Int(B::kOpenCount) - 1, 0);
      SetInt(B::kOpenCount, remaining);
      const int32_t mode = Int(B::kMode);
      if (remaining == 0 && Counters() > 0 && (mode == kStatFile || mode == kStatNamedFile))
        result = SaveToStatisticsFile();
      // Unmapped while the mutex is held, so the next opener finds the block gone or still counted.
      block_ = private_block_.data();
      mapping_.reset();
    } else {
      result = kFailure;
    }
  }
  open_.store(false, std::memory_order_release);
  mutex_.reset();
  mapping_.reset();
  block_ = nullptr;
  source_.deregister();
  insertion1_.clear();
  insertion2_.clear();
  counter_names_.clear();
  shared_ = false;
  return result;
}

int32_t CTqRAS::Report(int32_t level, uint16_t eventType, uint32_t eventId, std::string_view data,
                       const std::vector<std::string>& strings) {
  return ReportEntry(level, eventType, eventId, data, strings, true);
}

int32_t CTqRAS::ReportRaw(int32_t level, uint16_t eventType, uint32_t eventId, std::string_view data,
                          const std::vector<std::string>& strings) {
  return ReportEntry(level, eventType, eventId, data, strings, false);
}

int32_t CTqRAS::ReportEntry(int32_t level, uint16_t eventType, uint32_t eventId, std::string_view data,
                            const std::vector<std::string>& strings, bool withDevice) {
  if (!IsOpen()) return kClosed;
  int32_t current;
  {
    BlockLock lock(*this);
    if (!lock.held()) return kFailure;
    current = Int(B::kLevel);
  }
  if (current < level) return kSuccess;
  if (!source_.registered()) return kFailure;
  el::Report entry;
  entry.type = static_cast<el::EventType>(eventType);
  entry.category = 0;
  entry.id = eventId;
  entry.data = std::string(data);
  if (withDevice) entry.strings = {insertion1_, insertion2_};
  entry.strings.insert(entry.strings.end(), strings.begin(), strings.end());
  return source_.report(entry) == 0 ? kSuccess : kFailure;
}

template <class F>
int32_t CTqRAS::ChangeCounter(int32_t index, F change) {
  if (!IsOpen()) return kClosed;
  BlockLock lock(*this);
  if (!lock.held()) return kFailure;
  if (index < 0 || index >= Counters()) return kIllegal;
  SetCounterValue(index, change(Counter(index)));
  return kSuccess;
}

int32_t CTqRAS::IncCounter(int32_t index) {
  return ChangeCounter(index, [](uint32_t v) { return v + 1; });
}
int32_t CTqRAS::AddCounter(int32_t index, int32_t amount) {
  return ChangeCounter(index, [amount](uint32_t v) { return v + static_cast<uint32_t>(amount); });
}
int32_t CTqRAS::SetCounter(int32_t index, int32_t value) {
  return ChangeCounter(index, [value](uint32_t) { return static_cast<uint32_t>(value); });
}
int32_t CTqRAS::ClearCounter(int32_t index) {
  return ChangeCounter(index, [](uint32_t) { return 0u; });
}
int32_t CTqRAS::DecCounter(int32_t index) {
  return ChangeCounter(index, [](uint32_t v) { return v - 1; });
}

int32_t CTqRAS::GetCounter(int32_t index) {
  if (!IsOpen()) return 0;
  BlockLock lock(*this);
  if (!lock.held() || index < 0 || index >= Counters()) return 0;
  return static_cast<int32_t>(Counter(index));
}

int32_t CTqRAS::GetDeviceWord() {
  if (!IsOpen()) return 0;
  BlockLock lock(*this);
  return lock.held() ? Int(B::kDeviceWord) : 0;
}

void CTqRAS::SetDeviceWord(int32_t value) {
  if (!IsOpen()) return;
  BlockLock lock(*this);
  if (lock.held()) SetInt(B::kDeviceWord, value);
}

std::string CTqRAS::CounterText() const {
  std::string text;
  const int32_t count = Counters();
  text.reserve(static_cast<std::size_t>(count) * kCounterRowLength);
  for (int32_t i = 0; i < count; ++i) {
    const std::string value = std::to_string(Counter(i));
    text += counter_names_[static_cast<std::size_t>(i)];
    text.append(10 - value.size(), ' ');
    text += value;
    text += "\r\n";
  }
  return text;
}

int32_t CTqRAS::ParseCounters(std::string_view text) {
  const int32_t count = Counters();
  if (count == 0 || text.empty() || text.size() % kCounterRowLength != 0) return kIllegal;
  std::array<uint32_t, B::kMaxCounters> values{};
  for (int32_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = Counter(i);
  int32_t next = 0;
  for (std::size_t at = 0; at < text.size(); at += kCounterRowLength) {
    const std::string_view row = text.substr(at, kCounterRowLength);
    if (row[38] != '\r' || row[39] != '\n') return kIllegal;
    int32_t found = -1;
    for (int32_t k = 0; k < count && found < 0; ++k) {
      const int32_t i = (next + k) % count;
      if (EqualNoCase(row.substr(0, kCounterNameLength), counter_names_[static_cast<std::size_t>(i)])) found = i;
    }
    if (found < 0) return kIllegal;
    const std::optional<uint32_t> value = CounterValueOf(row.substr(kCounterNameLength, 10));
    if (!value) return kIllegal;
    values[static_cast<std::size_t>(found)] = *value;
    next = (found + 1) % count;
  }
  for (int32_t i = 0; i < count; ++i) SetCounterValue(i, values[static_cast<std::size_t>(i)]);
  return kSuccess;
}

int32_t CTqRAS::SaveToStatisticsFile() const { return stat_file::Write(Path(), CounterText()); }

int32_t CTqRAS::DirectIO(int32_t command, int32_t* data, BStr* string, int32_t conversionMode) {
  extended_result_ = 0;
  if (!IsOpen()) return kClosed;
  if (data == nullptr) return kIllegal;
  BlockLock lock(*this);
  if (!lock.held()) return kFailure;
  switch (command) {
    case kSetEventLogLevel:
      return SetEventLogLevel(*data);
    case kGetEventLogLevel:
      *data = Int(B::kLevel);
      return kSuccess;
    case kSetStatisticsMode:
      return SetStatisticsMode(*data, string, conversionMode);
    case kGetStatisticsMode:
      return GetStatisticsMode(data, string, conversionMode);
    case kLoadCounters:
      return LoadCounters(*data, string, conversionMode);
    case kSaveCounters:
      return SaveCounters(*data, string, conversionMode);
    default:
      return kIllegal;
  }
}

int32_t CTqRAS::SetEventLogLevel(int32_t data) {
  const uint32_t level = static_cast<uint32_t>(data) & kLevelMask;
  const int64_t limit = std::max(Int(B::kVerboseLimit), 1);
  if (static_cast<int64_t>(level) > limit + 1) return kIllegal;
  if (static_cast<uint32_t>(data) & kStoreInRegistry) {
    reg::CRegUty key;
    if (key.Open(reg::local_machine(), DeviceKeyPath(), reg::kKeyReadWrite) != 0) return kFailure;
    const std::string text = level == 0 ? "Disable" : level == 1 ? "Enable" : "Verbose" + std::to_string(level - 1);
    if (const int32_t rc = key.WriteString("EventLog", text); rc != 0) return rc;
  }
  SetInt(B::kLevel, static_cast<int32_t>(level));
  return kSuccess;
}

int32_t CTqRAS::SetStatisticsMode(int32_t data, const BStr* string, int32_t conversion) {
  const uint32_t mode = static_cast<uint32_t>(data) & kLevelMask;
  const bool store = (static_cast<uint32_t>(data) & kStoreInRegistry) != 0;
  if (mode > static_cast<uint32_t>(kStatNamedFile) || Counters() == 0) return kIllegal;

  const bool had_path = !Path().empty();
  bool usable = true;
  std::string path;
  if (mode == kStatNamedFile || (mode == kStatFile && !had_path)) {
    std::string name;
    if (mode == kStatNamedFile) {
      if (string == nullptr) return kIllegal;
      name = CConvUty().BstrToBytes(string, conversion);
      usable = IsAbsolutePath(name) >= 0;
    }
    const std::optional<std::string> made = MakeStatFilePath(name);
    if (!made) return kNoExist;
    if (const int32_t rc = stat_file::Check(*made); rc != 0) return rc;
    path = *made;
  }
  if (store) {
    reg::CRegUty key;
    if (key.Open(reg::local_machine(), DeviceKeyPath(), reg::kKeyReadWrite) != 0) return kFailure;
    if (const int32_t rc = key.WriteString("Statistics", StatisticsText(mode)); rc != 0) return rc;
    if (mode == kStatNamedFile)
      if (const int32_t rc = key.WriteString("StatFileName", usable ? path : std::string()); rc != 0) return rc;
  }
  // A named file stored in the registry is the File mode from now on, and so is one that fell
  // back to the default name.
  const bool as_file = mode == kStatNamedFile && (store || !usable);
  SetInt(B::kMode, as_file ? kStatFile : static_cast<int32_t>(mode));
  if (mode == kStatNamedFile || (mode == kStatFile && !had_path)) SetPath(path);
  return kSuccess;
}

int32_t CTqRAS::GetStatisticsMode(int32_t* data, BStr* string, int32_t conversion) {
  const int32_t mode = Int(B::kMode);
  *data = mode;
  if (mode != kStatFile && mode != kStatNamedFile) return kSuccess;
  if (string == nullptr) return kIllegal;
  if (Path().empty()) {
    const std::optional<std::string> made = MakeStatFilePath({});
    if (!made || made->empty()) return kIllegal;
    SetPath(*made);
  }
  *string = CConvUty().BytesToBstr(Path(), conversion);
  return kSuccess;
}

int32_t CTqRAS::LoadCounters(int32_t source, const BStr* string, int32_t conversion) {
  const int32_t mode = Int(B::kMode);
  if (source < 0 || source > 2 || Counters() == 0 || mode == kStatDisable) return kIllegal;
  if (source == 0) {
    for (int32_t i = 0; i < Counters(); ++i) SetCounterValue(i, 0);
  } else {
    if (string == nullptr) return kIllegal;
    std::string text = CConvUty().BstrToBytes(string, conversion);
    if (text.empty()) return kIllegal;
    if (source == 2) {
      const std::string file = std::move(text);
      if (const int32_t rc = stat_file::Read(file, text); rc != 0) return rc;
    }
    if (const int32_t rc = ParseCounters(text); rc != 0) return rc;
  }
  if (mode == kStatFile || mode == kStatNamedFile) return SaveToStatisticsFile();
  return kSuccess;
}

int32_t CTqRAS::SaveCounters(int32_t target, BStr* string, int32_t conversion) {
  const int32_t mode = Int(B::kMode);
  if (target < 0 || target > 2 || Counters() == 0 || mode == kStatDisable) return kIllegal;
  if (target == 0 && mode == kStatMemory) return kIllegal;
  if (target != 0 && string == nullptr) return kIllegal;
  const std::string text = CounterText();
  if (target == 1) {
    *string = CConvUty().BytesToBstr(text, conversion);
    return kSuccess;
  }
  if (target == 0) return SaveToStatisticsFile();
  const std::string file = CConvUty().BstrToBytes(string, conversion);
  if (file.empty()) return kIllegal;
  return stat_file::Write(file, text);
}

}  // namespace opos::gen1

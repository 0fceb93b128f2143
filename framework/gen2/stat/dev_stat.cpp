#include "framework/gen2/stat/dev_stat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_set>

#include "framework/gen1/trace/statistics_writer.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/codepage/codepage.h"
#include "platform/registry/reg_uty.h"

namespace opos::gen2 {

namespace psync = platform::sync;
namespace reg = platform::registry;
using platform::com::BStr;

namespace {

constexpr std::string_view kInterfaces[] = {"RS232", "RS485", "Parallel", "USB", "1394", "Network", "Other"};
constexpr std::string_view kInt64Max = "9223372036854775807";
constexpr std::string_view kInt64MinDigits = "9223372036854775808";

std::string_view Field(const char* text, std::size_t size) { return std::string_view(text, strnlen(text, size)); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The text up to any zero byte, at most `limit` bytes, never ending in the first byte of a
// double-byte character of the ANSI code page.
std::string Cut(std::string_view text, std::size_t limit) {
  text = text.substr(0, text.find('\0'));
  if (text.size() <= limit) return std::string(text);
  std::size_t end = 0;
  while (end < limit) {
    const std::size_t width = platform::codepage::is_lead_byte(static_cast<uint8_t>(text[end])) ? 2 : 1;
    if (end + width > limit) break;
    end += width;
  }
  return std::string(text.substr(0, end));
}

// A text read like atoll: leading blanks, a sign, digits; 0 without digits; held to 64 bits.
int64_t DecimalValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (IsBlank(text[i]) || text[i] == '\n' || text[i] == '\r')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  if (!negative) return static_cast<int64_t>(magnitude);
  return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
}

// An update's counter value in its normal decimal form: an optional sign and digits, leading
// zeros and "+" dropped, a positive value beyond 64 bits held at the largest; nothing for any
// other text and for a negative value beyond 64 bits.
std::optional<std::string> NormalCounterValue(std::string_view value) {
  bool negative = false;
  if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
    negative = value[0] == '-';
    value.remove_prefix(1);
  }
  if (value.empty() || !std::all_of(value.begin(), value.end(), IsDigit)) return std::nullopt;
  while (value.size() > 1 && value[0] == '0') value.remove_prefix(1);
  if (value == "0") return std::string("0");
  const std::string_view limit = negative ? kInt64MinDigits : kInt64Max;
  if (value.size() > limit.size() || (value.size() == limit.size() && value > limit)) {
    if (negative) return std::nullopt;
    return std::string(kInt64Max);
  }
  return (negative ? "-" : "") + std::string(value);
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// "yyyy-mm-dd" of a real date, the year from 1000.
bool IsDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  static constexpr std::size_t kDigits[] = {0, 1, 2, 3, 5, 6, 8, 9};
  for (std::size_t i : kDigits)
    if (!IsDigit(text[i])) return false;
  if (text[0] == '0') return false;
  auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const int days = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  return day <= days;
}

std::string Today() {
  const platform::clock::LocalTime t = platform::clock::clock().local_time();
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
  return text;
}

template <class T>
T Load(const std::byte* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <class T>
void Store(std::byte* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

}  // namespace

// Holds the statistics mutex for one operation; a mutex abandoned by a dead holder is taken all
// the same, and the block is put right first.
class CDevStat::BlockLock {
 public:
  explicit BlockLock(CDevStat& stat) : stat_(stat) {
    const psync::WaitResult r = stat.mutex_->wait(psync::kInfinite);
    held_ = r.acquired();
    if (r.status == psync::WaitStatus::Abandoned && stat.block_ != nullptr) stat.Repair();
  }
  ~BlockLock() {
    if (held_) stat_.mutex_->release();
  }
  BlockLock(const BlockLock&) = delete;
  BlockLock& operator=(const BlockLock&) = delete;
  bool held() const { return held_; }

 private:
  CDevStat& stat_;
  bool held_ = false;
};

std::size_t CDevStat::BlockSize(std::span<const StatDefinition> equipment, std::span<const StatDefinition> statistics,
                                std::span<const StatDefinition> manufacturer) {
  std::size_t counters = 0, strings = 0, units = 0;
  const std::span<const StatDefinition> groups[] = {equipment, statistics, manufacturer};
  for (int g = 0; g < 3; ++g) {
    for (const StatDefinition& d : groups[g]) {
      (d.Type == kStatCounter ? counters : strings) += 1;
      if (g != kStatEquipment && !Field(d.Unit, sizeof d.Unit).empty()) ++units;
    }
  }
  const std::size_t entries = equipment.size() + statistics.size() + manufacturer.size();
  return kCountSize + sizeof(StatEntry) * entries + kCounterSize * counters + kStringSize * strings + kUnitSize * units;
}

CDevStat::~CDevStat() {
  if (open_) Close();
}

std::string CDevStat::StatKeyPath() const {
  return std::string(opos::kServiceOposKey) + "\\" + device_class_ + "\\" + device_name_ + "\\Stat";
}

int32_t CDevStat::OpenCount() const { return Load<int32_t>(block_); }
void CDevStat::SetOpenCount(int32_t count) { Store(block_, count); }

int64_t CDevStat::Counter(const StatEntry& e) const {
  return Load<int64_t>(block_ + counter_area_ + static_cast<std::size_t>(e.CounterOffset));
}

void CDevStat::SetCounterValue(const StatEntry& e, int64_t value) {
  Store(block_ + counter_area_ + static_cast<std::size_t>(e.CounterOffset), value);
}

std::string CDevStat::String(const StatEntry& e) const {
  const auto* p = reinterpret_cast<const char*>(block_ + string_area_ + static_cast<std::size_t>(e.StringOffset));
  return std::string(Field(p, kStringLength));
}

void CDevStat::SetStringValue(const StatEntry& e, std::string_view text) {
  std::byte* p = block_ + string_area_ + static_cast<std::size_t>(e.StringOffset);
  std::memset(p, 0, kStringSize);
  std::memcpy(p, text.data(), std::min(text.size(), kStringLength));
}

std::string CDevStat::Unit(const StatEntry& e) const {
  if (e.UnitOffset < 0 || unit_area_ + static_cast<std::size_t>(e.UnitOffset) + kUnitSize > size_) return {};
  const auto* p = reinterpret_cast<const char*>(block_ + unit_area_ + static_cast<std::size_t>(e.UnitOffset));
  return std::string(Field(p, kUnitLength));
}

std::string CDevStat::ValueText(const StatEntry& e) const {
  return e.Type == kStatCounter ? std::to_string(Counter(e)) : String(e);
}

const StatEntry* CDevStat::GetEntry(int32_t group, int32_t index) const {
  if (group < 0 || group > 2 || index < 0 || static_cast<std::size_t>(index) >= group_count_[group]) return nullptr;
  std::size_t at = static_cast<std::size_t>(index);
  for (int32_t g = 0; g < group; ++g) at += group_count_[g];
  return &entries_[at];
}

int32_t CDevStat::FindEntry(std::string_view name, int32_t* group, int32_t* index) const {
  std::size_t at = 0;
  for (int32_t g = 0; g < 3; ++g) {
    for (std::size_t i = 0; i < group_count_[g]; ++i, ++at) {
      if (Field(entries_[at].Name, sizeof entries_[at].Name) != name) continue;
      if (group != nullptr) *group = g;
      if (index != nullptr) *index = static_cast<int32_t>(i);
      return kSuccess;
    }
  }
  return kIllegal;
}

bool CDevStat::Matches() const {
  const std::byte* p = block_ + kCountSize;
  for (const StatEntry& e : entries_) {
    if (std::memcmp(p, &e, sizeof e) != 0) return false;
    p += sizeof e;
  }
  return true;
}

void CDevStat::Repair() {
  SetOpenCount(std::max(OpenCount(), 0));
  for (std::size_t at = string_area_; at + kStringSize <= unit_area_; at += kStringSize)
    block_[at + kStringLength] = std::byte{0};
  for (std::size_t at = unit_area_; at + kUnitSize <= size_; at += kUnitSize) block_[at + kUnitLength] = std::byte{0};
}

int32_t CDevStat::Open(std::string_view deviceClass, std::string_view deviceName,
                       std::span<const StatDefinition> equipment, std::span<const StatDefinition> statistics,
                       std::span<const StatDefinition> manufacturer) {
  extended_result_ = 0;
  if (open_) return kIllegal;
  const std::span<const StatDefinition> groups[] = {equipment, statistics, manufacturer};

  // The layout these tables give: entries in group order, each counter, string and unit at the
  // next place of its area.
  std::vector<StatEntry> entries;
  std::vector<std::string> defaults, units;
  int32_t counters = 0, strings = 0, unit_places = 0;
  for (int g = 0; g < 3; ++g) {
    for (const StatDefinition& d : groups[g]) {
      if (d.Type != kStatCounter && d.Type != kStatString) return kIllegal;
      StatEntry e{};
      const std::string_view name = Field(d.Name, sizeof d.Name).substr(0, kNameLength);
      std::memcpy(e.Name, name.data(), name.size());
      e.Type = d.Type;
      e.Support = d.Support;
      e.Flags = d.Flags;
      if (d.Type == kStatCounter)
        e.CounterOffset = static_cast<int32_t>(kCounterSize) * counters++;
      else
        e.StringOffset = static_cast<int32_t>(kStringSize) * strings++;
      const std::string_view unit = Field(d.Unit, sizeof d.Unit).substr(0, kUnitLength);
      if (g == kStatEquipment) {
        e.UnitOffset = 0;
        units.emplace_back();
      } else if (unit.empty()) {
        e.UnitOffset = -1;
        units.emplace_back();
      } else {
        e.UnitOffset = static_cast<int32_t>(kUnitSize) * unit_places++;
        units.emplace_back(unit);
      }
      entries.push_back(e);
      defaults.emplace_back(Field(d.Default, sizeof d.Default));
    }
  }
  entries_ = std::move(entries);
  defaults_ = std::move(defaults);
  units_ = std::move(units);
  for (int g = 0; g < 3; ++g) group_count_[g] = groups[g].size();
  counter_area_ = kCountSize + sizeof(StatEntry) * entries_.size();
  string_area_ = counter_area_ + kCounterSize * static_cast<std::size_t>(counters);
  unit_area_ = string_area_ + kStringSize * static_cast<std::size_t>(strings);
  size_ = unit_area_ + kUnitSize * static_cast<std::size_t>(unit_places);
  device_class_ = deviceClass;
  device_name_ = deviceName;
  const std::string suffix = device_class_ + "_" + device_name_;
  block_name_ = "TqOPOS_STATUser_" + suffix;

  auto mutex = psync::Mutex::create("TqOPOS_STATMutex_" + suffix);
  if (!mutex) return kFailure;
  mutex_ = std::move(mutex.object);
  const psync::WaitResult taken = mutex_->wait(psync::kInfinite);
  if (!taken.acquired()) {
    mutex_.reset();
    return kFailure;
  }
  // Gives up whatever this open made. The block goes before the mutex, so that nobody waiting
  // for the mutex finds a block that was never filled.
  auto release = [this](int32_t result) {
    presence_.reset();
    block_ = nullptr;
    mapping_.reset();
    mutex_->release();
    mutex_.reset();
    return result;
  };

  auto mapping = psync::SharedMemory::create(block_name_, size_);
  if (!mapping) return release(kFailure);
  mapping_ = std::move(mapping.object);
  if (mapping.already_existed) {
    // Another opener's block: used as it is, but only when it is laid out as these tables say.
    if (mapping_->size() != size_) return release(kFailure);
    block_ = mapping_->data();
    if (!Matches()) return release(kFailure);
    if (taken.status == psync::WaitStatus::Abandoned) Repair();
  } else {
    block_ = mapping_->data();
    std::byte* p = block_ + kCountSize;
    for (std::size_t i = 0; i < entries_.size(); ++i, p += sizeof(StatEntry)) {
      std::memcpy(p, &entries_[i], sizeof(StatEntry));
      if (entries_[i].UnitOffset >= 0 && !units_[i].empty())
        std::memcpy(block_ + unit_area_ + static_cast<std::size_t>(entries_[i].UnitOffset), units_[i].data(),
                    units_[i].size());
    }
    reg::CRegUty key;
    if (key.Open(reg::local_machine(), StatKeyPath(), reg::kKeyRead) != 0) return release(kNoExist);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const std::optional<std::string> stored = key.ReadString(Field(entries_[i].Name, sizeof entries_[i].Name));
      const std::string_view text = stored ? Trim(*stored) : std::string_view(defaults_[i]);
      if (entries_[i].Type == kStatCounter)
        SetCounterValue(entries_[i], DecimalValue(text));
      else
        SetStringValue(entries_[i], Cut(text, kStringLength));
    }
  }

  auto presence = psync::Presence::join(block_name_);
  if (!presence) return release(kFailure);
  presence_ = std::move(presence.object);
  SetOpenCount(OpenCount() + 1);
  mutex_->release();
  open_ = true;
  return kSuccess;
}

int32_t CDevStat::Save() const {
  reg::CRegUty key;
  // The key is not made when missing: the values then stay unsaved.
  if (key.Open(reg::local_machine(), StatKeyPath(), reg::kKeyReadWrite) != 0) return kSuccess;
  int32_t result = kSuccess;
  for (const StatEntry& e : entries_) {
    if (e.Support == kStatNotSupported) continue;
    const int32_t written = key.WriteString(Field(e.Name, sizeof e.Name), ValueText(e));
    if (written != kSuccess && result == kSuccess) result = written;
  }
  return result;
}

int32_t CDevStat::Close() {
  extended_result_ = 0;
  if (!open_) return kClosed;
  int32_t result = kSuccess;
  {
    BlockLock lock(*this);
    if (lock.held()) {
      SetOpenCount(std::max(OpenCount() - 1, 0));
      presence_.reset();
      // The last live member saves; an opener that was killed is no member any more.
      if (psync::Presence::count(block_name_) == 0) result = Save();
      block_ = nullptr;
      mapping_.reset();
    } else {
      result = kFailure;
    }
  }
  open_ = false;
  presence_.reset();
  mapping_.reset();
  block_ = nullptr;
  mutex_.reset();
  items_.clear();
  return result;
}

template <class F>
int32_t CDevStat::WithEntry(int32_t group, int32_t index, int32_t type, F work) {
  const StatEntry* e = GetEntry(group, index);
  if (e == nullptr) return kIllegal;
  BlockLock lock(*this);
  if (!lock.held()) return kFailure;
  if (e->Type != type) return kIllegal;
  work(*e);
  return kSuccess;
}

int32_t CDevStat::SetCounter(int32_t group, int32_t index, int64_t value) {
  extended_result_ = 0;
  if (!open_) return kClosed;
  return WithEntry(group, index, kStatCounter, [&](const StatEntry& e) { SetCounterValue(e, value); });
}

int32_t CDevStat::IncrementCounter(int32_t group, int32_t index) {
  extended_result_ = 0;
  if (!open_) return kClosed;
  return WithEntry(group, index, kStatCounter, [&](const StatEntry& e) {
    const int64_t value = Counter(e);
    SetCounterValue(e, value == std::numeric_limits<int64_t>::max() ? 0 : value + 1);
  });
}

int32_t CDevStat::GetCounter(int32_t group, int32_t index, int64_t* value) {
  extended_result_ = 0;
  if (!open_) return kClosed;
  if (value == nullptr) return kIllegal;
  return WithEntry(group, index, kStatCounter, [&](const StatEntry& e) { *value = Counter(e); });
}

int32_t CDevStat::SetString(int32_t group, int32_t index, std::string_view text) {
  extended_result_ = 0;
  if (!open_) return kClosed;
  if (GetEntry(group, index) == nullptr) return kIllegal;
  std::string value = Cut(text, text.size());
  if (group == kStatEquipment && (index == kStatManufactureDate || index == kStatInstallationDate)) {
    if (value.empty())
      value = Today();
    else if (!IsDate(value))
      return kIllegal;
  } else if (group == kStatEquipment && index == kStatInterface) {
    if (std::find(std::begin(kInterfaces), std::end(kInterfaces), value) == std::end(kInterfaces)) return kIllegal;
  }
  value = Cut(value, kStringLength);
  return WithEntry(group, index, kStatString, [&](const StatEntry& e) { SetStringValue(e, value); });
}

int32_t CDevStat::GetString(int32_t group, int32_t index, std::string* text) {
  extended_result_ = 0;
  if (!open_) return kClosed;
  if (text == nullptr) return kIllegal;
  return WithEntry(group, index, kStatString, [&](const StatEntry& e) { *text = String(e); });
}

int32_t CDevStat::ParseStatisticsList(int32_t kind, const BStr* list, std::span<const StatItem>& items) {
  extended_result_ = 0;
  items = {};
  if (!open_) return kClosed;
  if (kind < kRetrieve || kind > kReset || list == nullptr) return kIllegal;
  const platform::codepage::ByteText text = platform::codepage::from_utf16(*list);
  if (!text) return kFailure;
  return Parse(kind, text.bytes, items);
}

int32_t CDevStat::ParseStatisticsList(int32_t kind, const std::string* list, std::span<const StatItem>& items) {
  extended_result_ = 0;
  items = {};
  if (!open_) return kClosed;
  if (kind < kRetrieve || kind > kReset || list == nullptr) return kIllegal;
  return Parse(kind, *list, items);
}

int32_t CDevStat::Parse(int32_t kind, std::string_view list, std::span<const StatItem>& items) {
  BlockLock lock(*this);
  if (!lock.held()) return kFailure;
  items_.clear();
  struct Named {
    std::string name;
    std::string value;
  };

  // Every comma separates; an empty item (an empty list among them) stands for every statistic.
  std::vector<Named> named;
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    const std::size_t equals = item.find('=');
    const bool one_equals = equals != std::string_view::npos && item.find('=', equals + 1) == std::string_view::npos;
    if (kind == kUpdate ? !one_equals : equals != std::string_view::npos) return kIllegal;
    named.push_back({std::string(Trim(item.substr(0, equals))),
                     kind == kUpdate ? std::string(Trim(item.substr(equals + 1))) : std::string()});
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }

  // Group names in their place, each group in reverse table order.
  std::vector<Named> expanded;
  auto add_group = [&](int32_t group, const std::string& value) {
    for (std::size_t i = group_count_[group]; i-- > 0;)
      expanded.push_back(
          {std::string(Field(GetEntry(group, static_cast<int32_t>(i))->Name, sizeof(StatEntry::Name))), value});
  };
  for (const Named& n : named) {
    if (n.name.empty()) {
      add_group(kStatManufacturer, n.value);
      add_group(kStatUnifiedPos, n.value);
      add_group(kStatEquipment, n.value);
    } else if (n.name == "U_") {
      add_group(kStatUnifiedPos, n.value);
    } else if (n.name == "M_") {
      add_group(kStatManufacturer, n.value);
    } else {
      expanded.push_back(n);
    }
  }

  // The last mention of a name counts.
  std::vector<Named> unique;
  std::unordered_set<std::string> seen;
  for (auto it = expanded.rbegin(); it != expanded.rend(); ++it)
    if (seen.insert(it->name).second) unique.push_back(std::move(*it));
  std::reverse(unique.begin(), unique.end());

  bool dropped = false;
  const int32_t needed = kind == kUpdate ? kStatUpdatable : kind == kReset ? kStatResettable : 0;
  for (Named& n : unique) {
    int32_t group = 0, index = 0;
    if (FindEntry(n.name, &group, &index) != kSuccess) {
      dropped = true;
      continue;
    }
    const StatEntry& e = *GetEntry(group, index);
    StatItem item{group, index, {}, 0};
    if (kind == kUpdate && e.Type == kStatCounter) {
      const std::optional<std::string> value = NormalCounterValue(n.value);
      if (!value) {
        dropped = true;
        continue;
      }
      item.Number = DecimalValue(*value);
    } else if (kind == kUpdate) {
      item.Text = Cut(n.value, kStringLength);
    }
    if ((e.Flags & needed) != needed) {
      dropped = true;
      continue;
    }
    items_.push_back(std::move(item));
  }
  if (items_.empty()) return kIllegal;
  items = items_;
  if (dropped && kind != kRetrieve) {
    extended_result_ = kExtendedStatisticsError;
    return kExtended;
  }
  return kSuccess;
}

int32_t CDevStat::RetrieveStatistics(std::span<const StatItem> items, BStr* text) {
  extended_result_ = 0;
  if (!open_) return kClosed;
  BlockLock lock(*this);
  if (!lock.held()) return kFailure;
  if (items.empty() || text == nullptr) return kIllegal;
  for (const StatItem& item : items)
    if (GetEntry(item.Group, item.Index) == nullptr) return kIllegal;

  gen1::StatisticsWriter doc;
  doc.markup("<?xml version= '1.0' ?>\r\n");
  doc.markup(
      "<UPOSStat version=\"1.8.0\""
      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
      " xmlns=\"http://www.nrf-arts.org/IXRetail/namespace/\""
      " xsi:schemaLocation=\"http://www.nrf-arts.org/IXRetail/namespace/ UPOSStat.xsd\">\r\n");
  doc.markup("\t<Event>\r\n");
  auto statistics = [&](int32_t group, std::string_view element) {
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      if (it->Group != group) continue;
      const StatEntry& e = *GetEntry(it->Group, it->Index);
      doc.markup("\t\t<");
      doc.markup(element);
      doc.markup(">\r\n\t\t\t<Name>");
      doc.content(Field(e.Name, sizeof e.Name));
      doc.markup("</Name>\r\n\t\t\t<Value>");
      doc.content(ValueText(e));
      doc.markup("</Value>\r\n");
      if (const std::string unit = Unit(e); !unit.empty()) {
        doc.markup("\t\t\t<unitofmeasure>");
        doc.content(unit);
        doc.markup("</unitofmeasure>\r\n");
      }
      doc.markup("\t\t</");
      doc.markup(element);
      doc.markup(">\r\n");
    }
  };
  statistics(kStatUnifiedPos, "Parameter");
  statistics(kStatManufacturer, "ManufacturerSpecific");
  doc.markup("\t</Event>\r\n\t<Equipment>\r\n");
  for (std::size_t i = 0; i < group_count_[kStatEquipment]; ++i) {
    const StatEntry& e = entries_[i];
    const std::string value = ValueText(e);
    if (i >= static_cast<std::size_t>(kStatAlwaysReported) && value.empty()) continue;
    doc.equipment(Field(e.Name, sizeof e.Name), value);
  }
  doc.markup("\t</Equipment>\r\n</UPOSStat>\r\n");
  *text = doc.take();
  return kSuccess;
}

}  // namespace opos::gen2
